#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include "devices/d2xx.h"

namespace tl {

// A D2XX provider that plays what a test sets up, for what real hardware rarely shows: an old
// library version, a failing detail call, a device held elsewhere, a chosen queue level. Every
// call is logged, e.g. "FT_Open(3)" or "FT_GetQueueStatus(2)".
class D2xxScript : public D2xx {
  public:
    struct Device {
        quint32 id = 0x0403DCBA;  // vendor << 16 | product
        quint32 type = 5;
        quint32 locationId = 0;
        QByteArray serial;       // the text; the detail call pads it to 16 bytes
        QByteArray description;  // the text; padded to 64 bytes
        qint32 comPort = -1;
        bool held = false;  // another program holds it: FT_Open fails
    };

    QList<Device> devices;
    bool present = true;
    quint32 libraryVersion = 0x30115;
    quint32 libraryVersionStatus = FT_OK;
    quint32 listStatus = FT_OK;
    QSet<quint32> failingDetails;  // indexes whose FT_GetDeviceInfoDetail fails
    quint32 queueLevel = 0;        // what FT_GetQueueStatus reports; FT_Purge(RX) empties it
    QByteArray heard;              // what TakeHeard hands out once; FT_Purge(RX) empties it
    // Operation name -> status it returns instead of succeeding ("FT_SetBaudRate", ...).
    QMap<QString, quint32> failures;
    QStringList calls;

    // Handles currently open, and the device each one belongs to.
    QMap<quintptr, int> openHandles;

    bool Present() override { return present; }
    quint32 FT_CreateDeviceInfoList(quint32& numDevices) override;
    quint32 FT_GetDeviceInfoDetail(quint32 index, quint32& flags, quint32& type, quint32& id,
                                   quint32& locId, QByteArray& serial, QByteArray& description,
                                   quintptr& handle) override;
    quint32 FT_Open(int deviceNumber, quintptr& handle) override;
    quint32 FT_Close(quintptr handle) override;
    quint32 FT_GetLibraryVersion(quint32& version) override;
    quint32 FT_GetComPortNumber(quintptr handle, qint32& comPort) override;
    quint32 FT_SetBaudRate(quintptr handle, quint32 baudRate) override;
    quint32 FT_SetDataCharacteristics(quintptr handle, quint8 wordLength, quint8 stopBits,
                                      quint8 parity) override;
    quint32 FT_SetFlowControl(quintptr handle, quint16 flowControl, quint8 xon,
                              quint8 xoff) override;
    quint32 FT_GetQueueStatus(quintptr handle, quint32& rxBytes) override;
    QByteArray TakeHeard(quintptr handle) override;
    quint32 FT_Purge(quintptr handle, quint32 mask) override;

    // The line settings applied through each handle, as "9600 8 0 0 flow 0".
    QMap<quintptr, QString> settings;

  private:
    quint32 Scripted(const QString& op, quintptr handle, bool needsHandle = true);
    quintptr nextHandle_ = 1;
};

}  // namespace tl
