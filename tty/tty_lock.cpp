#include "tty/tty_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <cerrno>
#include <cstring>

namespace tl {

bool LockFileHeld(const QString& devicePath) {
    return LockFileHolder(devicePath).has_value();
}

bool MakeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return false;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS8;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

LockedTty::LockedTty() = default;
LockedTty::~LockedTty() {
    Close();
}

bool LockedTty::Fail(Error error, const QString& reason) {
    error_ = error;
    reason_ = reason;
    return false;
}

bool LockedTty::FailHeld(HoldKind how, std::optional<PortHolder> holder, const QString& reason) {
    heldBy_ = how;
    holder_ = HolderOrOpener(path_, holder);
    return Fail(Error::Held, reason);
}

bool LockedTty::Open(const QString& devicePath) {
    Close();
    path_ = devicePath;
    error_ = Error::None;
    reason_.clear();
    heldBy_ = HoldKind::None;
    holder_.reset();
    const QFileInfo info(devicePath);
    if (!info.exists())
        return Fail(Error::NoSuchPort, QStringLiteral("%1 does not exist").arg(devicePath));
    if (auto holder = LockFileHolder(devicePath))
        return FailHeld(
            HoldKind::LockFile, holder,
            QStringLiteral("%1 is locked by %2").arg(devicePath, LockFilePathFor(devicePath)));
    const QByteArray native = QFile::encodeName(devicePath);
    const int fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        const QString why =
            QStringLiteral("%1: %2").arg(devicePath, QString::fromLocal8Bit(strerror(err)));
        if (err == EBUSY) return FailHeld(HoldKind::Exclusive, std::nullopt, why);
        if (err == EACCES || err == EPERM) return Fail(Error::PermissionDenied, why);
        return Fail(
            err == ENOENT || err == ENXIO || err == ENODEV ? Error::NoSuchPort : Error::Other, why);
    }
    // Root opens past exclusive mode; the tty still says whether another program set it.
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive) {
        ::close(fd);
        return FailHeld(HoldKind::Exclusive, std::nullopt,
                        QStringLiteral("%1 is in exclusive use").arg(devicePath));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return FailHeld(HoldKind::Flock, FlockHolder(devicePath),
                        QStringLiteral("%1 is held by another program").arg(devicePath));
    }
    auto lock = std::make_unique<QLockFile>(LockFilePathFor(devicePath));
    lock->setStaleLockTime(0);
    // /var/lock may be missing or read-only for an ordinary user, and a live lock file of the same
    // name may stand for a tty of that name under another device root; flock alone then guards
    // the port, which still keeps our own parts apart.
    if (!lock->tryLock(0)) lock.reset();
    if (!isatty(fd) || !MakeRaw(fd)) {
        ::close(fd);
        return Fail(Error::Other, QStringLiteral("%1 is not a serial line").arg(devicePath));
    }
    // Exclusive mode as well: a terminal program that ignores flock and lock files cannot open
    // the port mid-exchange and take the adapter's answers.
    ::ioctl(fd, TIOCEXCL);
    fd_ = fd;
    lockFile_ = std::move(lock);
    return true;
}

void LockedTty::Close() {
    if (fd_ >= 0) {
        // Exclusive mode belongs to the tty, not to this descriptor: it is cleared on the way out.
        ::ioctl(fd_, TIOCNXCL);
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
    if (lockFile_) {
        if (lockFile_->isLocked()) lockFile_->unlock();
        lockFile_.reset();
    }
}

}  // namespace tl
