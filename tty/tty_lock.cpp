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

QString LockFilePathFor(const QString& devicePath) {
    QString name = devicePath;
    if (name.startsWith(QLatin1String("/dev/"))) name = name.mid(5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("/var/lock/LCK..") + name;
}

bool LockFileHeld(const QString& devicePath) {
    QFile f(LockFilePathFor(devicePath));
    if (!f.open(QIODevice::ReadOnly)) return false;
    // QLockFile writes the pid on the first line; UUCP writes it as blank-padded ASCII (or, in old
    // binary style, as 4 bytes). Either way a lock whose process is gone is stale.
    const QByteArray content = f.read(64);
    bool ok = false;
    qint64 pid = content.split('\n').value(0).trimmed().toLongLong(&ok);
    if (!ok && content.size() == 4) {
        qint32 binary = 0;
        std::memcpy(&binary, content.constData(), 4);
        pid = binary;
        ok = true;
    }
    if (!ok || pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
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

bool LockedTty::Open(const QString& devicePath) {
    Close();
    path_ = devicePath;
    error_ = Error::None;
    reason_.clear();
    const QFileInfo info(devicePath);
    if (!info.exists()) {
        error_ = Error::NoSuchPort;
        reason_ = QStringLiteral("%1 does not exist").arg(devicePath);
        return false;
    }
    if (LockFileHeld(devicePath)) {
        error_ = Error::Held;
        reason_ = QStringLiteral("%1 is locked by %2").arg(devicePath, LockFilePathFor(devicePath));
        return false;
    }
    const QByteArray native = QFile::encodeName(devicePath);
    const int fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        error_ = (err == EBUSY)                                     ? Error::Held
                 : (err == ENOENT || err == ENXIO || err == ENODEV) ? Error::NoSuchPort
                                                                    : Error::Other;
        reason_ = QStringLiteral("%1: %2").arg(devicePath, QString::fromLocal8Bit(strerror(err)));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error_ = Error::Held;
        reason_ = QStringLiteral("%1 is held by another program").arg(devicePath);
        ::close(fd);
        return false;
    }
    auto lock = std::make_unique<QLockFile>(LockFilePathFor(devicePath));
    lock->setStaleLockTime(0);
    // /var/lock may be missing or read-only for an ordinary user; flock alone then guards the
    // port, which still keeps our own parts apart.
    if (!lock->tryLock(0) && lock->error() == QLockFile::LockFailedError) {
        error_ = Error::Held;
        reason_ = QStringLiteral("%1 is locked by %2").arg(devicePath, LockFilePathFor(devicePath));
        ::close(fd);
        return false;
    }
    if (!isatty(fd) || !MakeRaw(fd)) {
        error_ = Error::Other;
        reason_ = QStringLiteral("%1 is not a serial line").arg(devicePath);
        ::close(fd);
        return false;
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
