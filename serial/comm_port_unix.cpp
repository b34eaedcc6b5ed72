// The serial port on Linux: a raw termios tty taken with the program's locks (LockedTty),
// non-blocking reads and writes, and poll() to notice a line that hung up.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "serial/comm_port_native.h"
#include "tty/termios_line.h"
#include "tty/tty_lock.h"

namespace tl {

namespace {

enum class Step { Open, Settings, Io };

// The one place where the system's failures become the control's error numbers.
CommPortNative::Failure MapFailure(Step step, int err, const QString& what,
                                   LockedTty::Error lockError = LockedTty::Error::None) {
    CommPortNative::Failure f;
    f.reason =
        err ? QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(strerror(err))) : what;
    switch (step) {
        case Step::Open:
            switch (lockError) {
                case LockedTty::Error::Held:
                    f.error = CommError::PortAlreadyOpen;
                    break;
                case LockedTty::Error::NoSuchPort:
                    f.error = CommError::InvalidPort;
                    break;
                case LockedTty::Error::PermissionDenied:
                    // The port exists and nobody holds it: this user may not open it.
                    f.error = CommError::AccessDenied;
                    break;
                default:
                    // Anything else (not a serial line at all) is no port.
                    f.error = CommError::InvalidPort;
                    break;
            }
            break;
        case Step::Settings:
            f.error = (err == EIO || err == ENXIO || err == ENODEV) ? CommError::LineLost
                                                                    : CommError::LineSettingsFailed;
            break;
        case Step::Io:
            f.error = CommError::LineLost;
            break;
    }
    return f;
}

}  // namespace

struct CommPortNative::Impl {
    LockedTty tty;
};

CommPortNative::CommPortNative() : d(std::make_unique<Impl>()) {}
CommPortNative::~CommPortNative() = default;

bool CommPortNative::BaudSupported(qint32 baud) {
    return baud > 0 && tl::BaudSupported(static_cast<quint32>(baud));
}

bool CommPortNative::Open(const QString& devicePath, Failure& failure) {
    if (devicePath.isEmpty()) {
        failure = MapFailure(Step::Open, 0, QStringLiteral("no device for this port number"),
                             LockedTty::Error::NoSuchPort);
        return false;
    }
    if (d->tty.Open(devicePath)) return true;
    failure = MapFailure(Step::Open, 0, d->tty.Reason(), d->tty.LastError());
    return false;
}

void CommPortNative::Close() {
    d->tty.Close();
}

bool CommPortNative::IsOpen() const {
    return d->tty.IsOpen();
}

int CommPortNative::Fd() const {
    return d->tty.Fd();
}

bool CommPortNative::Apply(const LineSettings& line, qint32 handshaking, Failure& failure) {
    const int fd = d->tty.Fd();
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        failure = MapFailure(Step::Settings, errno, QStringLiteral("tcgetattr"));
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~CRTSCTS;
    SetFraming(tio, line.dataBits, line.stopBits, line.parity);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (handshaking == 1 || handshaking == 3) tio.c_iflag |= IXON | IXOFF;
    if (handshaking == 2 || handshaking == 3) tio.c_cflag |= CRTSCTS;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = TermiosSpeed(static_cast<quint32>(line.baud));
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        failure = MapFailure(Step::Settings, errno, QStringLiteral("tcsetattr"));
        return false;
    }
    return true;
}

bool CommPortNative::SetControlLine(ControlLine line, bool on, Failure& failure) {
    int bits = line == ControlLine::Rts ? TIOCM_RTS : TIOCM_DTR;
    if (::ioctl(d->tty.Fd(), on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
    const int err = errno;
    // A hung-up tty refuses every ioctl with EIO; a pseudo-terminal simply has no modem lines
    // (ENOTTY, EINVAL), which is no fault of the exchange.
    if (err == EIO || err == ENXIO || err == ENODEV) {
        failure = MapFailure(Step::Io, err, QStringLiteral("modem control"));
        return false;
    }
    qCDebug(lcSerial) << "control line not available:" << strerror(err);
    return true;
}

bool CommPortNative::ReadAvailable(QByteArray& into, Failure& failure) {
    const int fd = d->tty.Fd();
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, n);
            continue;
        }
        if (n < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            if (err != EAGAIN && err != EWOULDBLOCK) {
                failure = MapFailure(Step::Io, err, QStringLiteral("read"));
                return false;
            }
        }
        break;
    }
    // In raw mode with no minimum a read of 0 bytes also means "nothing yet": only poll tells a
    // quiet line from one that hung up.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        failure = MapFailure(Step::Io, 0, QStringLiteral("the line hung up"));
        return false;
    }
    return true;
}

qint64 CommPortNative::Write(const QByteArray& bytes, Failure& failure) {
    const int fd = d->tty.Fd();
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, bytes.size() - done);
        if (n > 0) {
            done += n;
            continue;
        }
        const int err = n < 0 ? errno : EIO;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) break;
        failure = MapFailure(Step::Io, err, QStringLiteral("write"));
        return -1;
    }
    return done;
}

qint32 CommPortNative::OutQueue(Failure& failure) {
    // A pseudo-terminal whose far side closed still answers ioctls; only poll tells.
    pollfd p{d->tty.Fd(), POLLOUT, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        failure = MapFailure(Step::Io, 0, QStringLiteral("the line hung up"));
        return -1;
    }
    int queued = 0;
    if (::ioctl(d->tty.Fd(), TIOCOUTQ, &queued) != 0) {
        const int err = errno;
        if (err == EIO || err == ENXIO || err == ENODEV) {
            failure = MapFailure(Step::Io, err, QStringLiteral("TIOCOUTQ"));
            return -1;
        }
        return 0;
    }
    return queued;
}

}  // namespace tl
