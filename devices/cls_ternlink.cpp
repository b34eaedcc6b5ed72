/*
 * Builds the adapter inventory from the D2XX device list and finds adapters in it again later.
 * FindTernlinkDevices lists the devices, reads each entry's details, opens each device briefly to
 * learn its COM port (or, when the open fails, asks the setup check why) and adds accepted
 * identities to the 1-based collection through Add. A clsTernlink record derives its adapter flags
 * from its DeviceID whenever its type is set, so Add sets the ID before the type.
 * DeviceListSnapshot rereads the list and matches adapters by USB identity, location and serial
 * rather than by position.
 */
#include "devices/cls_ternlink.h"

#include "devices/d2xx.h"
#include "devices/d2xx_driver.h"
#include "devices/setup_check.h"

#include <iterator>
#include <optional>

namespace tl {

namespace {

// Identities of the adapters. DCBA is the model with on-board diagnostics.
constexpr qint32 kAdapterIds[] = {UsbId(0x0403, 0x8372), UsbId(0x0403, 0x6876),
                                  UsbId(0x0403, 0xDCB8), UsbId(0x0403, 0xDCB9)};
constexpr qint32 kObdAdapterId = UsbId(0x0403, 0xDCBA);
// A generic FTDI identity: an adapter that lost its own identity may show up as this.
constexpr qint32 kGenericFtdiId = UsbId(0x0403, 0x6001);
// The first library version that reports a device's COM port.
constexpr quint32 kComPortLibraryVersion = 0x30115;

bool IsAdapterId(qint32 id) {
    for (qint32 a : kAdapterIds)
        if (a == id) return true;
    // The OBD model is not in kAdapterIds, so it is checked on its own; both count as adapters.
    return id == kObdAdapterId;
}

// Text of a fixed-size buffer up to its first NUL.
QString BufferText(const QByteArray& buffer) {
    const int nul = buffer.indexOf('\0');
    // A text that fills its buffer has no NUL and is taken whole: a 16-byte serial stays 16
    // characters.
    return QString::fromLatin1(nul >= 0 ? buffer.left(nul) : buffer);
}

// One entry of the device list the last FT_CreateDeviceInfoList built; nullopt when its details
// cannot be read.
struct DeviceDetail {
    quint32 flags = 0, type = 0, id = 0, locId = 0;
    QByteArray serial, description;
    quintptr handle = 0;
};
// Any nonzero status gives nullopt; index refers to the list the last FT_CreateDeviceInfoList
// built.
std::optional<DeviceDetail> ReadDeviceDetail(D2xx& d2xx, quint32 index) {
    DeviceDetail d;
    if (d2xx.FT_GetDeviceInfoDetail(index, d.flags, d.type, d.id, d.locId, d.serial, d.description,
                                    d.handle) != 0)
        return std::nullopt;
    return d;
}

}  // namespace

QList<qint32> InventoryIdentities() {
    QList<qint32> ids(std::begin(kAdapterIds), std::end(kAdapterIds));
    // The order follows the header's promise: adapter identities, the OBD model, then the generic
    // FTDI one.
    ids << kObdAdapterId << kGenericFtdiId;
    return ids;
}

void clsTernlink::SetDeviceType(qint32 v) {
    deviceType_ = v;
    UpdateTernlinkDeviceFlag();
}

// The OBD flag is set only for the OBD identity and cleared only for non-adapters; for the other
// adapter identities a value given through SetOBDDevice is kept.
void clsTernlink::UpdateTernlinkDeviceFlag() {
    if (deviceId_ == kObdAdapterId) {
        ternlinkDevice_ = true;
        obdDevice_ = true;
    } else if (IsAdapterId(deviceId_)) {
        ternlinkDevice_ = true;  // OBD flag left as it was
    } else {
        ternlinkDevice_ = false;
        obdDevice_ = false;
    }
}

clsTernlink* colTernlink::Add(qint32 deviceIndex, quint32 handle, qint32 locationId,
                              qint32 deviceId, qint32 deviceType, const QString& serialNumber,
                              const QString& description, qint16 comPort, const QString& key) {
    // Only items_ holds the record, so the returned pointer stays valid only until the entry is
    // removed or the collection is cleared or refilled.
    auto record = std::make_shared<clsTernlink>();
    record->SetComPort(comPort);
    record->SetHandle(handle);
    record->SetLocationID(locationId);
    record->SetDeviceID(deviceId);
    // Must follow SetDeviceID: SetDeviceType derives the adapter flags from the ID already stored.
    record->SetDeviceType(deviceType);
    record->SetDeviceIndex(deviceIndex);
    record->SetSerialNumber(serialNumber);
    record->SetDescription(description);
    // Keys need not be unique; Item(key) and Remove(key) act on the first match only.
    items_.append({key, record});
    return record.get();
}

clsTernlink* colTernlink::Item(int position) const {
    // Position 1 is items_[0]; 0 or Count()+1 give nullptr.
    if (position < 1 || position > items_.size()) return nullptr;
    return items_[position - 1].record.get();
}

clsTernlink* colTernlink::Item(const QString& key) const {
    if (key.isEmpty()) return nullptr;
    for (const auto& e : items_)
        if (e.key == key) return e.record.get();
    return nullptr;
}

void colTernlink::Remove(int position) {
    if (position >= 1 && position <= items_.size()) items_.removeAt(position - 1);
}

void colTernlink::Remove(const QString& key) {
    for (int i = 0; i < items_.size(); ++i)
        if (!key.isEmpty() && items_[i].key == key) {
            items_.removeAt(i);
            return;
        }
}

bool colTernlink::FindTernlinkDevices(bool includeGenericFTDI) {
    if (!D2XXDriverPresent()) return false;
    D2xx& d2xx = D2xxProvider();
    quint32 n = 0;
    // Both a failed list and an empty one return before the clear, so the previous inventory
    // stays.
    if (d2xx.FT_CreateDeviceInfoList(n) != 0 || n == 0) return false;
    items_.clear();
    for (quint32 i = 0; i < n; ++i) {
        const std::optional<DeviceDetail> detail = ReadDeviceDetail(d2xx, i);
        // An unreadable entry is skipped, so collection positions can differ from D2XX indices;
        // the index is kept in DeviceIndex.
        if (!detail) continue;
        quintptr handle = detail->handle;
        const qint32 deviceId = static_cast<qint32>(detail->id);
        const bool accepted =
            IsAdapterId(deviceId) || (includeGenericFTDI && deviceId == kGenericFtdiId);
        qint16 port = -1;
        QString text = BufferText(detail->description);
        clsTernlink::OpenProblem problem = clsTernlink::OpenProblem::None;
        QString problemText;
        // Every listed device is opened, accepted or not; only the accepted ones are added below.
        if (d2xx.FT_Open(static_cast<int>(i), handle) == 0) {
            quint32 version = 0;
            if (d2xx.FT_GetLibraryVersion(version) != 0) {
                port = -1;
            } else if (version >= kComPortLibraryVersion) {
                qint32 com = -1;
                // A failed COM query also gives -1.
                port = d2xx.FT_GetComPortNumber(handle, com) == 0 ? static_cast<qint16>(com) : -1;
            } else {
                port = -2;
            }
            d2xx.FT_Close(handle);
        } else {
            // Held by another program, as the driver library says; but a device this user may
            // not open is not in use by anyone, and is never called so.
            text = QStringLiteral("Device is already Opened");
            port = -1;
            const QString node = d2xx.DeviceNode(i);
            // Without a device node, or for a device not accepted, the generic text stays and the
            // problem stays None.
            if (accepted && !node.isEmpty()) {
                const SetupFinding why = PortFinding(node);
                if (why.kind == SetupFinding::Kind::PermissionDenied) {
                    text = QStringLiteral("Device Access Denied");
                    problem = clsTernlink::OpenProblem::PermissionDenied;
                } else if (why.kind == SetupFinding::Kind::Held) {
                    problem = clsTernlink::OpenProblem::Held;
                } else if (why.kind != SetupFinding::Kind::Usable) {
                    problem = clsTernlink::OpenProblem::Other;
                }
                if (problem != clsTernlink::OpenProblem::None) problemText = why.text;
            }
        }
        if (!accepted) continue;
        Add(static_cast<qint32>(i), static_cast<quint32>(handle),
            static_cast<qint32>(detail->locId), deviceId, static_cast<qint32>(detail->type),
            BufferText(detail->serial), text.leftJustified(64, QLatin1Char(' '), true), port)
            ->SetProblem(problem, problemText);
    }
    return true;
}

DeviceListSnapshot::DeviceListSnapshot() {
    if (!D2XXDriverPresent()) return;
    D2xx& d2xx = D2xxProvider();
    quint32 n = 0;
    // An empty list still makes a valid snapshot, in which IndexOf finds nothing.
    if (d2xx.FT_CreateDeviceInfoList(n) != 0) return;
    for (quint32 i = 0; i < n; ++i) {
        const std::optional<DeviceDetail> d = ReadDeviceDetail(d2xx, i);
        if (d)
            entries_.append({static_cast<qint32>(i), static_cast<qint32>(d->id),
                             static_cast<qint32>(d->locId), BufferText(d->serial)});
    }
}

qint32 DeviceListSnapshot::IndexOf(const clsTernlink& adapter) const {
    // All three must match; the first match gives the entry's current D2XX index.
    for (const Entry& e : entries_)
        if (e.id == adapter.DeviceID() && e.locationId == adapter.LocationID() &&
            e.serial == adapter.SerialNumber())
            return e.index;
    return -1;
}

qint32 CurrentDeviceIndex(const clsTernlink& adapter) {
    // Rereads the device list on each call; for several adapters one snapshot with IndexOf reads
    // it once.
    return DeviceListSnapshot().IndexOf(adapter);
}

}  // namespace tl
