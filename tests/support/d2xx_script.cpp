/*
 * Plays D2XX calls from fields a test fills in. Every call appends to calls. Calls that take a
 * handle go through Scripted, which rejects handles not in openHandles and otherwise returns the
 * operation's scripted failure or FT_OK. FT_Open hands out increasing handles and records each one
 * against its device index in openHandles. FT_Close removes the handle, and the line-setting calls
 * build one text per handle in settings.
 */
#include "support/d2xx_script.h"

namespace tl {

namespace {
// Cuts text to size bytes or pads it with NULs: "TL1" at 16 gives the three characters and 13
// NULs.
QByteArray Buffer(const QByteArray& text, int size) {
    QByteArray b = text.left(size);
    b.append(QByteArray(size - b.size(), '\0'));
    return b;
}
}  // namespace

// The handle check comes before the scripted failure, so an unknown handle always gets
// FT_INVALID_HANDLE.
quint32 D2xxScript::Scripted(const QString& op, quintptr handle, bool needsHandle) {
    calls << QStringLiteral("%1(%2)").arg(op).arg(handle);
    if (needsHandle && !openHandles.contains(handle)) return FT_INVALID_HANDLE;
    return failures.value(op, FT_OK);
}

quint32 D2xxScript::FT_CreateDeviceInfoList(quint32& numDevices) {
    calls << QStringLiteral("FT_CreateDeviceInfoList");
    if (listStatus != FT_OK) return listStatus;
    numDevices = static_cast<quint32>(devices.size());
    return FT_OK;
}

quint32 D2xxScript::FT_GetDeviceInfoDetail(quint32 index, quint32& flags, quint32& type,
                                           quint32& id, quint32& locId, QByteArray& serial,
                                           QByteArray& description, quintptr& handle) {
    calls << QStringLiteral("FT_GetDeviceInfoDetail(%1)").arg(index);
    // A failing index fails even when it lies past the end of the list.
    if (failingDetails.contains(index)) return FT_OTHER_ERROR;
    if (index >= static_cast<quint32>(devices.size())) return FT_DEVICE_NOT_FOUND;
    const Device& d = devices.at(static_cast<int>(index));
    flags = 0;
    handle = 0;
    // Reports the device as opened, with the handle that holds it, when one exists.
    for (auto it = openHandles.cbegin(); it != openHandles.cend(); ++it) {
        if (it.value() == static_cast<int>(index)) {
            flags |= FT_FLAGS_OPENED;
            handle = it.key();
        }
    }
    type = d.type;
    id = d.id;
    locId = d.locationId;
    serial = Buffer(d.serial, kD2xxSerialBufferSize);
    description = Buffer(d.description, kD2xxDescriptionBufferSize);
    return FT_OK;
}

quint32 D2xxScript::FT_Open(int deviceNumber, quintptr& handle) {
    calls << QStringLiteral("FT_Open(%1)").arg(deviceNumber);
    // A scripted FT_Open failure beats every other check, including an out-of-range number.
    if (failures.contains(QStringLiteral("FT_Open"))) return failures.value("FT_Open");
    if (deviceNumber < 0 || deviceNumber >= devices.size()) return FT_DEVICE_NOT_FOUND;
    if (devices.at(deviceNumber).held) return FT_DEVICE_NOT_OPENED;
    // One open handle per device: a second open fails the same way as a held device.
    for (int owner : openHandles)
        if (owner == deviceNumber) return FT_DEVICE_NOT_OPENED;
    // Handles start at 1 and are never reused, so a closed handle stays invalid.
    handle = nextHandle_++;
    openHandles.insert(handle, deviceNumber);
    return FT_OK;
}

quint32 D2xxScript::FT_Close(quintptr handle) {
    const quint32 status = Scripted(QStringLiteral("FT_Close"), handle);
    // Any status other than an invalid handle closes it, so a scripted FT_Close failure still
    // frees the handle and its settings.
    if (status != FT_INVALID_HANDLE) {
        openHandles.remove(handle);
        settings.remove(handle);
    }
    return status;
}

quint32 D2xxScript::FT_GetLibraryVersion(quint32& version) {
    calls << QStringLiteral("FT_GetLibraryVersion");
    if (libraryVersionStatus != FT_OK) return libraryVersionStatus;
    version = libraryVersion;
    return FT_OK;
}

quint32 D2xxScript::FT_GetComPortNumber(quintptr handle, qint32& comPort) {
    const quint32 status = Scripted(QStringLiteral("FT_GetComPortNumber"), handle);
    // FT_OK here means the handle passed the check in Scripted, so it is in openHandles.
    if (status == FT_OK) comPort = devices.at(openHandles.value(handle)).comPort;
    return status;
}

quint32 D2xxScript::FT_SetBaudRate(quintptr handle, quint32 baudRate) {
    const quint32 status = Scripted(QStringLiteral("FT_SetBaudRate"), handle);
    // The baud rate starts the text afresh and the next two calls append to it: baud 9600, then 8
    // 0 0, then flow 0 gives "9600 8 0 0 flow 0".
    if (status == FT_OK) settings[handle] = QString::number(baudRate);
    return status;
}

quint32 D2xxScript::FT_SetDataCharacteristics(quintptr handle, quint8 wordLength, quint8 stopBits,
                                              quint8 parity) {
    const quint32 status = Scripted(QStringLiteral("FT_SetDataCharacteristics"), handle);
    if (status == FT_OK)
        settings[handle] += QStringLiteral(" %1 %2 %3").arg(wordLength).arg(stopBits).arg(parity);
    return status;
}

quint32 D2xxScript::FT_SetFlowControl(quintptr handle, quint16 flowControl, quint8, quint8) {
    const quint32 status = Scripted(QStringLiteral("FT_SetFlowControl"), handle);
    if (status == FT_OK) settings[handle] += QStringLiteral(" flow %1").arg(flowControl);
    return status;
}

quint32 D2xxScript::FT_GetQueueStatus(quintptr handle, quint32& rxBytes) {
    const quint32 status = Scripted(QStringLiteral("FT_GetQueueStatus"), handle);
    if (status == FT_OK) rxBytes = queueLevel;
    return status;
}

// The handle is ignored, so all handles share one heard buffer, which swap empties as it hands it
// out.
QByteArray D2xxScript::TakeHeard(quintptr handle) {
    (void)handle;
    QByteArray out;
    out.swap(heard);
    return out;
}

quint32 D2xxScript::FT_Purge(quintptr handle, quint32 mask) {
    const quint32 status = Scripted(QStringLiteral("FT_Purge"), handle);
    // Only a purge mask that includes FT_PURGE_RX clears the queue level and heard bytes.
    if (status == FT_OK && (mask & FT_PURGE_RX)) {
        queueLevel = 0;
        heard.clear();
    }
    return status;
}

}  // namespace tl
