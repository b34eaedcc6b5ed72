#pragma once

#include <QList>
#include <QString>
#include <memory>

namespace tl {

// One attached FTDI device as the inventory found it.
class clsTernlink {
  public:
    qint32 DeviceIndex() const { return deviceIndex_; }
    void SetDeviceIndex(qint32 v) { deviceIndex_ = v; }
    qint32 DeviceType() const { return deviceType_; }
    // Assigning the type derives the adapter flags from DeviceID, so set DeviceID first.
    void SetDeviceType(qint32 v);
    qint32 DeviceID() const { return deviceId_; }
    void SetDeviceID(qint32 v) { deviceId_ = v; }
    qint32 LocationID() const { return locationId_; }
    void SetLocationID(qint32 v) { locationId_ = v; }
    QString SerialNumber() const { return serialNumber_; }
    void SetSerialNumber(const QString& v) { serialNumber_ = v; }
    QString Description() const { return description_; }
    void SetDescription(const QString& v) { description_ = v; }
    quint32 Handle() const { return handle_; }
    void SetHandle(quint32 v) { handle_ = v; }
    // 1 or more: COM n; -1: no port known (held elsewhere or not reported); -2: the driver library
    // is too old to report it.
    qint16 ComPort() const { return comPort_; }
    void SetComPort(qint16 v) { comPort_ = v; }
    bool TernlinkDevice() const { return ternlinkDevice_; }
    bool OBDDevice() const { return obdDevice_; }
    void SetOBDDevice(bool v) { obdDevice_ = v; }
    // Why the device did not open when the inventory made the record: another program holds it,
    // or this user may not open it (never "in use"). ProblemText says so in plain words, with
    // the remedy; empty when the device opened or nothing could be found out.
    enum class OpenProblem { None, Held, PermissionDenied, Other };
    OpenProblem Problem() const { return problem_; }
    QString ProblemText() const { return problemText_; }
    void SetProblem(OpenProblem problem, const QString& text) {
        problem_ = problem;
        problemText_ = text;
    }

  private:
    void UpdateTernlinkDeviceFlag();

    qint32 deviceIndex_ = -1;
    qint32 deviceType_ = -1;
    qint32 deviceId_ = 0;
    qint32 locationId_ = 0;
    QString serialNumber_;
    QString description_;
    quint32 handle_ = 0;
    qint16 comPort_ = 0;
    bool ternlinkDevice_ = false;
    bool obdDevice_ = false;
    OpenProblem problem_ = OpenProblem::None;
    QString problemText_;
};

// USB identity as one number: vendor ID in the upper 16 bits, product ID in the lower.
constexpr qint32 UsbId(quint16 vendor, quint16 product) {
    return static_cast<qint32>((static_cast<quint32>(vendor) << 16) | product);
}

// Every USB identity the inventory accepts: the adapters' own (the OBD model's among them), then
// the generic FTDI identity it falls back to when it finds no adapter. The installed udev rules
// give exactly these to the serial driver and to the user at the seat.
QList<qint32> InventoryIdentities();

// The attached adapters, 1-based, in D2XX order, optionally keyed.
class colTernlink {
  public:
    clsTernlink* Add(qint32 deviceIndex, quint32 handle, qint32 locationId, qint32 deviceId,
                     qint32 deviceType, const QString& serialNumber, const QString& description,
                     qint16 comPort, const QString& key = QString());
    // By 1-based position, or by key; nullptr when there is no such item.
    clsTernlink* Item(int position) const;
    clsTernlink* Item(const QString& key) const;
    qint32 Count() const { return static_cast<qint32>(items_.size()); }
    void Remove(int position);
    void Remove(const QString& key);
    void Clear() { items_.clear(); }

    // Fills the collection from the D2XX device list with every device of an adapter identity
    // (and generic FTDI devices when asked). False when the driver is missing or lists nothing;
    // the collection is then left as it was.
    bool FindTernlinkDevices(bool includeGenericFTDI);

  private:
    struct Entry {
        QString key;
        std::shared_ptr<clsTernlink> record;
    };
    QList<Entry> items_;
};

// The device list as it stands now, read once, to find adapters in by their own identity (USB
// identity, serial number and USB position), never by where they stood when the inventory was
// taken: devices that come and go shift the others.
class DeviceListSnapshot {
  public:
    DeviceListSnapshot();
    // The adapter's place in the list; -1 when it is no longer attached.
    qint32 IndexOf(const clsTernlink& adapter) const;

  private:
    struct Entry {
        qint32 index, id, locationId;
        QString serial;
    };
    QList<Entry> entries_;
};

// One adapter's place in the device list as it stands now (a snapshot of its own).
qint32 CurrentDeviceIndex(const clsTernlink& adapter);

}  // namespace tl
