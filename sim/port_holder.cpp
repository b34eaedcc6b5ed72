#include "sim/port_holder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

#include "tty/port_holders.h"
#include "tty/tty_lock.h"

namespace tl {

namespace {

// A device root of our own making has its lock folder made on demand (the simulator makes it
// with the root).
void MakeLockFolder(const QString& devicePath) {
    if (DeviceRootOf(devicePath) != QLatin1String("/")) QDir().mkpath(LockDirectoryFor(devicePath));
}

// The holder itself, after fork: only system calls from here on.
[[noreturn]] void Hold(pid_t parent, int report, const char* node, const char* name,
                       const char* lockFile, PortHolderProcess::How how) {
    auto fail = [&](char why) {
        (void)!::write(report, &why, 1);
        ::_exit(1);
    };
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    ::prctl(PR_SET_NAME, name, 0, 0, 0);
    // Nothing of the parent's stays open here: only the port shows among this process's files.
    if (report > 3) ::close_range(3, static_cast<unsigned>(report - 1), 0);
    ::close_range(static_cast<unsigned>(report + 1), ~0U, 0);
    const int null = ::open("/dev/null", O_RDWR);
    for (int std = 0; null >= 0 && std < 3; ++std) ::dup2(null, std);
    if (null > 2) ::close(null);
    const int fd = ::open(node, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) fail('o');
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        tio.c_cflag &= ~(CSIZE | PARODD | CSTOPB);
        tio.c_cflag |= CS7 | PARENB | CSTOPB;
        ::cfsetispeed(&tio, B19200);
        ::cfsetospeed(&tio, B19200);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    if (how.exclusive && ::ioctl(fd, TIOCEXCL) != 0) fail('x');
    if (how.flock && ::flock(fd, LOCK_EX | LOCK_NB) != 0) fail('f');
    if (how.lockFile && !WriteUucpLockFile(lockFile, ::getpid())) fail('l');
    (void)!::write(report, "k", 1);
    for (;;) ::pause();
}

}  // namespace

PortHolderProcess::~PortHolderProcess() {
    Stop();
}

bool PortHolderProcess::Start(const QString& devicePath, const QString& name, How how,
                              QString* error) {
    Stop();
    // Everything the holder needs is made before fork.
    const QByteArray node = QFile::encodeName(devicePath);
    const QByteArray comm = name.toLocal8Bit().left(15);
    const QString lockPath = LockFilePathFor(devicePath);
    const QByteArray lock = QFile::encodeName(lockPath);
    if (how.lockFile) MakeLockFolder(devicePath);
    // A lock file whose process has ended holds nothing; the holder takes its place.
    if (const auto pid = LockFilePid(lockPath); pid && !ProcessAlive(*pid)) QFile::remove(lockPath);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        if (error) *error = QStringLiteral("pipe: ") + QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Hold(parent, fds[1], node.constData(), comm.constData(), lock.constData(), how);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        if (error) *error = QStringLiteral("fork: ") + QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    pid_ = pid;
    if (how.lockFile) lockFile_ = lockPath;
    pollfd p{fds[0], POLLIN, 0};
    char answer = 0;
    const bool answered = ::poll(&p, 1, 5000) > 0 && ::read(fds[0], &answer, 1) == 1;
    ::close(fds[0]);
    if (answered && answer == 'k') return true;
    const char* why = answer == 'o'   ? "cannot open the port"
                      : answer == 'x' ? "cannot set exclusive mode"
                      : answer == 'f' ? "cannot take flock"
                      : answer == 'l' ? "cannot write the lock file"
                                      : "no answer";
    if (error) *error = QStringLiteral("holder %1 of %2: %3").arg(name, devicePath, why);
    if (answer == 'l') lockFile_.clear();  // not ours: another program's lock file stands there
    Stop();
    return false;
}

void PortHolderProcess::Stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        // Only the holder's own lock file goes; one that another program wrote since stays.
        if (!lockFile_.isEmpty() && LockFilePid(lockFile_) == qint64(pid_))
            QFile::remove(lockFile_);
    }
    pid_ = -1;
    lockFile_.clear();
}

QString WriteStaleLockFile(const QString& devicePath, QString* error) {
    // A process that has ended and been reaped: its pid names nobody.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    if (pid < 0 || ::waitpid(pid, nullptr, 0) != pid) {
        if (error) *error = QStringLiteral("cannot start a process for the stale lock file");
        return QString();
    }
    const QString path = LockFilePathFor(devicePath);
    MakeLockFolder(devicePath);
    if (const auto old = LockFilePid(path); old && !ProcessAlive(*old)) QFile::remove(path);
    if (!WriteUucpLockFile(QFile::encodeName(path).constData(), pid)) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2")
                         .arg(path, QString::fromLocal8Bit(strerror(errno)));
        return QString();
    }
    return path;
}

}  // namespace tl
