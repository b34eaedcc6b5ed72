#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>

#include "devices/d2xx.h"

Q_DECLARE_LOGGING_CATEGORY(lcD2xx)

namespace tl {

class LockedTty;

// One attached USB serial device as the device root shows it.
struct UsbSerialDevice {
    QString ttyName;     // ttyUSB0
    QString devicePath;  // <root>/dev/ttyUSB0
    quint16 vendorId = 0;
    quint16 productId = 0;
    quint32 type = 3;  // device type code, from bcdDevice; 3 when unknown
    quint32 locationId = 0;
    QByteArray serial;   // as sysfs holds it, without the line end
    QByteArray product;  // the description
    QString usbPath;     // the USB device's folder in sysfs, links resolved
};

// The USB serial ttys under the device root, in device-list order (the tty's number order:
// ttyUSB2 before ttyUSB10). A tty counts when its sys/class/tty/<name>/device link leads, within a
// few levels up, to a folder that holds idVendor and idProduct (the USB device); every other tty
// (built-in serial ports, consoles) is left out.
// Attributes that stand there but are not what the kernel makes (a FIFO, a folder, a file far
// too large) are not read; each is added to *oddEntries, if given, naming the file and what
// stands there.
QList<UsbSerialDevice> EnumerateUsbSerialDevices(const QString& deviceRoot,
                                                 QStringList* oddEntries = nullptr);

// A sysfs attribute of the device folder dir, without its line end; empty when it is missing or
// cannot be read. Read without blocking and only when it is a small regular file, as sysfs
// attributes are; anything else is added to *oddEntries, if given ("<file>: a pipe (FIFO), not
// read").
QByteArray ReadSysfsAttribute(const QString& dir, const char* name,
                              QStringList* oddEntries = nullptr);

// The location ID of a USB device: the bus number followed by one hexadecimal digit per port of
// its devpath, e.g. bus 1, devpath "1.4" -> 0x114; bus 2, devpath "3" -> 0x23. Ports above 15
// keep their low digit.
quint32 LocationIdFor(int busnum, const QString& devpath);

// The D2XX operations on Linux: the device list from sysfs under AppPaths::DeviceRoot(), the
// device itself through its tty (opened with the port locks, so a port that another program or
// another part of this program holds does not open).
class D2xxLinux : public D2xx {
  public:
    D2xxLinux();
    ~D2xxLinux() override;

    bool Present() override;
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
    quint32 FT_Purge(quintptr handle, quint32 mask) override;
    int RxEventFd(quintptr handle) override;
    QByteArray TakeHeard(quintptr handle) override;
    qint64 LineErrorCount(quintptr handle) override;
    QString DeviceNode(quint32 index) override;

    // The version this provider reports: 3.01.15.
    static constexpr quint32 kLibraryVersion = 0x30115;

  private:
    struct OpenDevice;
    OpenDevice* Find(quintptr handle);

    QList<UsbSerialDevice> list_;
    std::map<quintptr, std::unique_ptr<OpenDevice>> open_;
    quintptr nextHandle_ = 1;
};

}  // namespace tl
