#include "tty/tty_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace tl {

namespace {

// Appends the decimal digits of v to out at len; returns the new length.
int AppendNumber(char* out, int len, long v) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0 && n < 23);
    while (n > 0) out[len++] = digits[--n];
    return len;
}

}  // namespace

bool WriteUucpLockFile(const char* path, pid_t pid) {
    // "%10d\n" and "<path>.<pid>" without stdio.
    char text[16];
    char number[24];
    const int digits = AppendNumber(number, 0, pid);
    int len = 0;
    for (int pad = digits; pad < 10; ++pad) text[len++] = ' ';
    for (int i = 0; i < digits; ++i) text[len++] = number[i];
    text[len++] = '\n';
    char temp[4096];
    const size_t pathLen = std::strlen(path);
    if (pathLen + 32 > sizeof temp) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(temp, path, pathLen);
    int tlen = static_cast<int>(pathLen);
    temp[tlen++] = '.';
    tlen = AppendNumber(temp, tlen, pid);
    temp[tlen] = '\0';
    ::unlink(temp);
    const int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    // The mode asked for, whatever the umask: other programs must be able to read who holds it.
    ::fchmod(fd, 0644);
    const bool written = ::write(fd, text, static_cast<size_t>(len)) == len;
    const bool closed = ::close(fd) == 0;
    int err = written && closed ? 0 : EIO;
    if (!err && ::link(temp, path) != 0) err = errno;
    ::unlink(temp);
    errno = err;
    return err == 0;
}

UucpLockFile::Outcome UucpLockFile::Take(const QString& devicePath) {
    Release();
    looked_ = LockFilePathFor(devicePath);
    const QString dir = QFileInfo(looked_).path();
    // A device root of our own making has its lock folder made on demand; the machine's is the
    // system's to make.
    if (DeviceRootOf(devicePath) != QLatin1String("/") && !QFileInfo(dir).isDir())
        QDir().mkpath(dir);
    const QByteArray native = QFile::encodeName(looked_);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (WriteUucpLockFile(native.constData(), ::getpid())) {
            path_ = looked_;
            return Outcome::Taken;
        }
        if (errno != EEXIST) return Outcome::NotWritten;
        const std::optional<qint64> pid = LockFilePid(looked_);
        if (!pid) return Outcome::NotWritten;  // not ours to judge, so left standing
        if (ProcessAlive(*pid)) return Outcome::Held;
        // Stale: its process has ended. Removed only if it still names that process.
        if (LockFilePid(looked_) != pid || !QFile::remove(looked_)) return Outcome::NotWritten;
    }
    return Outcome::NotWritten;
}

void UucpLockFile::Release() {
    if (!path_.isEmpty() && LockFilePid(path_) == qint64(::getpid())) QFile::remove(path_);
    path_.clear();
}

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
    // The lock folder may be missing or not writable for an ordinary user, or hold a stale lock
    // another user left; flock alone then guards the port, which still keeps our own parts apart.
    // A live lock that appeared since the look above holds the port.
    if (lockFile_.Take(devicePath) == UucpLockFile::Outcome::Held) {
        ::close(fd);
        return FailHeld(HoldKind::LockFile, LockFileHolder(devicePath),
                        QStringLiteral("%1 is locked by %2").arg(devicePath, lockFile_.Path()));
    }
    if (!isatty(fd) || !MakeRaw(fd)) {
        lockFile_.Release();
        ::close(fd);
        return Fail(Error::Other, QStringLiteral("%1 is not a serial line").arg(devicePath));
    }
    // Exclusive mode as well: a terminal program that ignores flock and lock files cannot open
    // the port mid-exchange and take the adapter's answers.
    ::ioctl(fd, TIOCEXCL);
    fd_ = fd;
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
    lockFile_.Release();
}

}  // namespace tl
