#include "devices/d2xx_linux.h"

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>

#include "core/safe_file.h"
#include "settings/app_paths.h"
#include "tty/com_ports.h"
#include "tty/termios_line.h"
#include "tty/tty_lock.h"

// Traces are off unless asked for (QT_LOGGING_RULES="ternlink.d2xx.debug=true").
Q_LOGGING_CATEGORY(lcD2xx, "ternlink.d2xx", QtWarningMsg)

namespace tl {

namespace {

// Every failure of this provider becomes a status here, once: a failed lock or open, or an errno
// from the tty.
quint32 MapError(LockedTty::Error lockError, int err) {
    switch (lockError) {
        case LockedTty::Error::NoSuchPort:
            return FT_DEVICE_NOT_FOUND;
        case LockedTty::Error::Held:
        case LockedTty::Error::PermissionDenied:
            return FT_DEVICE_NOT_OPENED;
        case LockedTty::Error::Other:
            return FT_OTHER_ERROR;
        case LockedTty::Error::None:
            break;
    }
    switch (err) {
        case 0:
            return FT_OK;
        case EBADF:
            return FT_INVALID_HANDLE;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return FT_DEVICE_NOT_FOUND;
        case EBUSY:
        case EACCES:
            return FT_DEVICE_NOT_OPENED;
        case EIO:
            return FT_IO_ERROR;
        case ENOMEM:
            return FT_INSUFFICIENT_RESOURCES;
        case EINVAL:
            return FT_INVALID_PARAMETER;
        default:
            return FT_OTHER_ERROR;
    }
}

quint32 ErrnoStatus(const char* what, const QString& path) {
    const int err = errno;
    qCDebug(lcD2xx) << what << path << "failed:" << strerror(err);
    return MapError(LockedTty::Error::None, err);
}

bool HexAttribute(const QString& dir, const char* name, quint16& value, QStringList* odd) {
    bool ok = false;
    const uint v = QString::fromLatin1(ReadSysfsAttribute(dir, name, odd)).toUInt(&ok, 16);
    if (!ok || v > 0xFFFF) return false;
    value = static_cast<quint16>(v);
    return true;
}

// The chip family from the device's release number, in the adapter library's type codes.
quint32 TypeFromBcdDevice(quint16 bcd) {
    switch (bcd) {
        case 0x0200:
            return 1;  // AM
        case 0x0400:
            return 0;  // BM
        case 0x0500:
            return 4;  // 2232C
        case 0x0600:
            return 5;  // 232R
        case 0x0700:
            return 6;  // 2232H
        case 0x0800:
            return 7;  // 4232H
        case 0x0900:
            return 8;  // 232H
        case 0x1000:
            return 9;  // X series
        default:
            return 3;  // unknown
    }
}

// "ttyUSB10" -> ("ttyUSB", 10), so that names sort by their number.
std::pair<QString, qint64> SortKey(const QString& name) {
    int i = static_cast<int>(name.size());
    while (i > 0 && name.at(i - 1).isDigit()) --i;
    const QString digits = name.mid(i);
    return {name.left(i), digits.isEmpty() ? -1 : digits.toLongLong()};
}

D2xx* gProvider = nullptr;

}  // namespace

QByteArray ReadSysfsAttribute(const QString& dir, const char* name, QStringList* oddEntries) {
    // A sysfs attribute is at most a page; the bound leaves room for large pages.
    constexpr qint64 kAttributeBound = 65536;
    QByteArray bytes;
    QString reason;
    const ReadOutcome outcome =
        ReadFileBounded(QDir(dir).filePath(QLatin1String(name)), kAttributeBound, &bytes, &reason);
    if (outcome == ReadOutcome::Refused && oddEntries && !oddEntries->contains(reason))
        oddEntries->append(reason);
    return outcome == ReadOutcome::Read ? bytes.trimmed() : QByteArray();
}

quint32 LocationIdFor(int busnum, const QString& devpath) {
    quint32 id = static_cast<quint32>(busnum) & 0xFF;
    for (const QString& port : devpath.split(QLatin1Char('.'), Qt::SkipEmptyParts))
        id = (id << 4) | (port.toUInt() & 0xF);
    return id;
}

QList<UsbSerialDevice> EnumerateUsbSerialDevices(const QString& deviceRoot,
                                                 QStringList* oddEntries) {
    const QDir root(deviceRoot);
    const QDir ttys(root.filePath(QStringLiteral("sys/class/tty")));
    QStringList names = ttys.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return SortKey(a) < SortKey(b); });
    QList<UsbSerialDevice> out;
    for (const QString& name : names) {
        const QString link = ttys.filePath(name + QStringLiteral("/device"));
        QString dir = QFileInfo(link).canonicalFilePath();
        if (dir.isEmpty()) continue;
        // The link leads to the USB interface (or, on some kernels, to the serial port device
        // below it); the USB device with its identity is one or two levels up.
        bool found = false;
        for (int up = 0; up < 3 && !found; ++up) {
            if (QFileInfo::exists(dir + QStringLiteral("/idVendor")) &&
                QFileInfo::exists(dir + QStringLiteral("/idProduct")))
                found = true;
            else
                dir = QFileInfo(dir).path();
        }
        if (!found) continue;
        UsbSerialDevice d;
        if (!HexAttribute(dir, "idVendor", d.vendorId, oddEntries) ||
            !HexAttribute(dir, "idProduct", d.productId, oddEntries))
            continue;
        d.ttyName = name;
        d.usbPath = dir;
        d.devicePath = root.filePath(QStringLiteral("dev/") + name);
        quint16 bcd = 0;
        d.type = HexAttribute(dir, "bcdDevice", bcd, oddEntries) ? TypeFromBcdDevice(bcd) : 3;
        d.locationId =
            LocationIdFor(ReadSysfsAttribute(dir, "busnum", oddEntries).toInt(),
                          QString::fromLatin1(ReadSysfsAttribute(dir, "devpath", oddEntries)));
        d.serial = ReadSysfsAttribute(dir, "serial", oddEntries);
        d.product = ReadSysfsAttribute(dir, "product", oddEntries);
        out.append(d);
    }
    return out;
}

struct D2xxLinux::OpenDevice {
    UsbSerialDevice device;
    LockedTty tty;
    // Bytes taken from the tty but not yet purged. The kernel's own receive buffer stops counting
    // at about 4 KB; the adapter library keeps its own queue, and so do we, so a long listening
    // window counts every byte the bus sent.
    quint32 queued = 0;
    // The bytes themselves, until a listener takes them; bounded, since most callers only count.
    QByteArray heard;
};

// More than a listening window at full line rate brings; a caller that never takes the bytes
// keeps no more than this.
constexpr qsizetype kMaxHeard = 256 * 1024;

D2xxLinux::D2xxLinux() = default;
D2xxLinux::~D2xxLinux() = default;

bool D2xxLinux::Present() {
    return QFileInfo::exists(QDir(AppPaths::DeviceRoot())
                                 .filePath(QStringLiteral("sys/bus/usb-serial/drivers/ftdi_sio")));
}

quint32 D2xxLinux::FT_CreateDeviceInfoList(quint32& numDevices) {
    list_ = EnumerateUsbSerialDevices(AppPaths::DeviceRoot());
    numDevices = static_cast<quint32>(list_.size());
    qCDebug(lcD2xx) << "device list:" << numDevices << "devices";
    return FT_OK;
}

quint32 D2xxLinux::FT_GetDeviceInfoDetail(quint32 index, quint32& flags, quint32& type, quint32& id,
                                          quint32& locId, QByteArray& serial,
                                          QByteArray& description, quintptr& handle) {
    if (index >= static_cast<quint32>(list_.size())) return FT_DEVICE_NOT_FOUND;
    const UsbSerialDevice& d = list_.at(static_cast<int>(index));
    auto buffer = [](const QByteArray& text, int size) {
        QByteArray b = text.left(size);
        b.append(QByteArray(size - b.size(), '\0'));
        return b;
    };
    handle = 0;
    flags = 0;
    for (const auto& [h, open] : open_) {
        if (open->device.devicePath == d.devicePath) {
            handle = h;
            flags |= FT_FLAGS_OPENED;
        }
    }
    type = d.type;
    id = (quint32(d.vendorId) << 16) | d.productId;
    locId = d.locationId;
    serial = buffer(d.serial, kD2xxSerialBufferSize);
    description = buffer(d.product, kD2xxDescriptionBufferSize);
    return FT_OK;
}

QString D2xxLinux::DeviceNode(quint32 index) {
    return index < static_cast<quint32>(list_.size()) ? list_.at(static_cast<int>(index)).devicePath
                                                      : QString();
}

quint32 D2xxLinux::FT_Open(int deviceNumber, quintptr& handle) {
    const QList<UsbSerialDevice> devices = EnumerateUsbSerialDevices(AppPaths::DeviceRoot());
    if (deviceNumber < 0 || deviceNumber >= devices.size()) {
        qCDebug(lcD2xx) << "open" << deviceNumber << ": no such device";
        return FT_DEVICE_NOT_FOUND;
    }
    auto open = std::make_unique<OpenDevice>();
    open->device = devices.at(deviceNumber);
    if (!open->tty.Open(open->device.devicePath)) {
        qCDebug(lcD2xx) << "open" << deviceNumber << "failed:" << open->tty.Reason();
        return MapError(open->tty.LastError(), 0);
    }
    handle = nextHandle_++;
    qCDebug(lcD2xx) << "open" << deviceNumber << open->device.devicePath << "handle" << handle;
    open_[handle] = std::move(open);
    return FT_OK;
}

D2xxLinux::OpenDevice* D2xxLinux::Find(quintptr handle) {
    const auto it = open_.find(handle);
    return it == open_.end() ? nullptr : it->second.get();
}

quint32 D2xxLinux::FT_Close(quintptr handle) {
    const auto it = open_.find(handle);
    if (it == open_.end()) return FT_INVALID_HANDLE;
    qCDebug(lcD2xx) << "close handle" << handle;
    open_.erase(it);
    return FT_OK;
}

quint32 D2xxLinux::FT_GetLibraryVersion(quint32& version) {
    version = kLibraryVersion;
    return FT_OK;
}

quint32 D2xxLinux::FT_GetComPortNumber(quintptr handle, qint32& comPort) {
    OpenDevice* d = Find(handle);
    if (!d) return FT_INVALID_HANDLE;
    comPort = ComNumberForDevice(d->device.devicePath);
    return FT_OK;
}

quint32 D2xxLinux::FT_SetBaudRate(quintptr handle, quint32 baudRate) {
    OpenDevice* d = Find(handle);
    if (!d) return FT_INVALID_HANDLE;
    const speed_t speed = TermiosSpeed(baudRate);
    if (speed == B0) return FT_INVALID_BAUD_RATE;
    termios tio{};
    if (::tcgetattr(d->tty.Fd(), &tio) != 0) return ErrnoStatus("tcgetattr", d->device.devicePath);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(d->tty.Fd(), TCSANOW, &tio) != 0)
        return ErrnoStatus("tcsetattr", d->device.devicePath);
    return FT_OK;
}

quint32 D2xxLinux::FT_SetDataCharacteristics(quintptr handle, quint8 wordLength, quint8 stopBits,
                                             quint8 parity) {
    OpenDevice* d = Find(handle);
    if (!d) return FT_INVALID_HANDLE;
    if ((wordLength != FT_BITS_7 && wordLength != FT_BITS_8) ||
        (stopBits != FT_STOP_BITS_1 && stopBits != FT_STOP_BITS_2) || parity > FT_PARITY_SPACE)
        return FT_INVALID_PARAMETER;
    termios tio{};
    if (::tcgetattr(d->tty.Fd(), &tio) != 0) return ErrnoStatus("tcgetattr", d->device.devicePath);
    static const char kParityLetters[] = {'N', 'O', 'E', 'M', 'S'};  // FT_PARITY_* order
    SetFraming(tio, wordLength, stopBits == FT_STOP_BITS_2 ? 2 : 1, kParityLetters[parity]);
    if (::tcsetattr(d->tty.Fd(), TCSANOW, &tio) != 0)
        return ErrnoStatus("tcsetattr", d->device.devicePath);
    return FT_OK;
}

quint32 D2xxLinux::FT_SetFlowControl(quintptr handle, quint16 flowControl, quint8 xon,
                                     quint8 xoff) {
    OpenDevice* d = Find(handle);
    if (!d) return FT_INVALID_HANDLE;
    termios tio{};
    if (::tcgetattr(d->tty.Fd(), &tio) != 0) return ErrnoStatus("tcgetattr", d->device.devicePath);
    tio.c_cflag &= ~CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    switch (flowControl) {
        case FT_FLOW_NONE:
        case FT_FLOW_DTR_DSR:  // termios has no DTR/DSR handshake; the line runs without
            break;
        case FT_FLOW_RTS_CTS:
            tio.c_cflag |= CRTSCTS;
            break;
        case FT_FLOW_XON_XOFF:
            tio.c_iflag |= IXON | IXOFF;
            tio.c_cc[VSTART] = xon;
            tio.c_cc[VSTOP] = xoff;
            break;
        default:
            return FT_INVALID_PARAMETER;
    }
    if (::tcsetattr(d->tty.Fd(), TCSANOW, &tio) != 0)
        return ErrnoStatus("tcsetattr", d->device.devicePath);
    return FT_OK;
}

quint32 D2xxLinux::FT_GetQueueStatus(quintptr handle, quint32& rxBytes) {
    OpenDevice* d = Find(handle);
    if (!d) return FT_INVALID_HANDLE;
    // Move what the tty holds into our queue, then tell the queue's level.
    for (bool first = true;; first = false) {
        int available = 0;
        if (::ioctl(d->tty.Fd(), FIONREAD, &available) != 0)
            return ErrnoStatus("FIONREAD", d->device.devicePath);
        if (available <= 0) {
            // Nothing to read at the first look: a hung-up line says so only through poll, and
            // FIONREAD alone would say 0 for ever (and a wait on the descriptor would wake again
            // and again).
            pollfd p{d->tty.Fd(), POLLIN, 0};
            if (first && ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                qCDebug(lcD2xx) << "hang-up on" << d->device.devicePath;
                return FT_IO_ERROR;
            }
            break;
        }
        char scratch[4096];
        const size_t wanted = std::min<size_t>(sizeof scratch, static_cast<size_t>(available));
        const ssize_t n = ::read(d->tty.Fd(), scratch, wanted);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        if (n < 0) return ErrnoStatus("read", d->device.devicePath);
        if (n == 0) {
            // A hung-up line reads as end of file: the adapter is gone.
            qCDebug(lcD2xx) << "hang-up on" << d->device.devicePath;
            return FT_IO_ERROR;
        }
        if (d->heard.size() + n <= kMaxHeard) d->heard.append(scratch, n);
        const quint64 total = quint64(d->queued) + quint64(n);
        d->queued = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<quint32>(total);
        // Everything FIONREAD told of is taken; it tells at most 4095 bytes of a pseudo-terminal,
        // so only then may more be waiting.
        if (static_cast<size_t>(n) == wanted && available < 4095) break;
    }
    rxBytes = d->queued;
    return FT_OK;
}

int D2xxLinux::RxEventFd(quintptr handle) {
    OpenDevice* d = Find(handle);
    return d ? d->tty.Fd() : -1;
}

QByteArray D2xxLinux::TakeHeard(quintptr handle) {
    OpenDevice* d = Find(handle);
    if (!d) return QByteArray();
    QByteArray out;
    out.swap(d->heard);
    return out;
}

qint64 D2xxLinux::LineErrorCount(quintptr handle) {
    OpenDevice* d = Find(handle);
    serial_icounter_struct c{};
    // Pseudo-terminals and some drivers keep no counters.
    if (!d || ::ioctl(d->tty.Fd(), TIOCGICOUNT, &c) != 0) return -1;
    return qint64(c.frame) + c.parity + c.overrun + c.brk + c.buf_overrun;
}

quint32 D2xxLinux::FT_Purge(quintptr handle, quint32 mask) {
    OpenDevice* d = Find(handle);
    if (!d) return FT_INVALID_HANDLE;
    if (mask & FT_PURGE_RX) {
        if (::tcflush(d->tty.Fd(), TCIFLUSH) != 0)
            return ErrnoStatus("tcflush", d->device.devicePath);
        d->queued = 0;
        d->heard.clear();
    }
    if ((mask & FT_PURGE_TX) && ::tcflush(d->tty.Fd(), TCOFLUSH) != 0)
        return ErrnoStatus("tcflush", d->device.devicePath);
    return FT_OK;
}

D2xx& D2xxProvider() {
    static D2xxLinux linuxProvider;
    return gProvider ? *gProvider : linuxProvider;
}

void SetD2xxProvider(D2xx* provider) {
    gProvider = provider;
}

ScopedD2xxProvider::ScopedD2xxProvider(D2xx* provider) : previous_(gProvider) {
    gProvider = provider;
}

ScopedD2xxProvider::~ScopedD2xxProvider() {
    gProvider = previous_;
}

}  // namespace tl
