/*
 * Builds the serial-port helpers for tests: a pseudo-terminal whose master the test reads and
 * writes, a temporary device root that the program's path settings point at, and a child process
 * that holds a port open and locked. PtyFarSide watches its master with a QSocketNotifier;
 * OnReadable collects bytes, splits them at CR into commands and may send an answer back. Delayed
 * sends and hangups check a shared alive flag, so timers firing after destruction do nothing.
 */
#include "support/pty_far_side.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>

#include "settings/app_paths.h"

namespace tl::test {

PtyFarSide::PtyFarSide() {
    // Non-blocking so OnReadable can read until nothing is left instead of stalling the event
    // loop.
    const int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // On any failure master_ stays -1, so IsOpen is false and Send does nothing.
    if (m < 0) return;
    if (::grantpt(m) != 0 || ::unlockpt(m) != 0) {
        ::close(m);
        return;
    }
    const char* name = ::ptsname(m);
    if (!name) {
        ::close(m);
        return;
    }
    slavePath_ = QString::fromLocal8Bit(name);
    // If this open fails the master is still used, but the line keeps its default terminal
    // settings.
    slaveKeeper_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slaveKeeper_ >= 0) {
        // No echo, no line editing: bytes pass both ways untouched from the start.
        termios tio{};
        ::tcgetattr(slaveKeeper_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slaveKeeper_, TCSANOW, &tio);
    }
    // master_ is set only after every step above succeeded.
    master_ = m;
    notifier_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { OnReadable(); });
}

PtyFarSide::~PtyFarSide() {
    *alive_ = false;
    Hangup();
    if (slaveKeeper_ >= 0) ::close(slaveKeeper_);
}

void PtyFarSide::Send(const QByteArray& bytes) {
    if (master_ < 0) return;
    qsizetype done = 0;
    // Loops over partial writes and EINTR; any other error, EAGAIN on a full buffer included,
    // drops the rest.
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.constData() + done, bytes.size() - done);
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
}

void PtyFarSide::SendLater(int ms, const QByteArray& bytes) {
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(ms, [this, alive, bytes] {
        if (auto a = alive.lock(); a && *a) Send(bytes);
    });
}

void PtyFarSide::Hangup() {
    // The notifier goes first, so it never watches a closed descriptor.
    notifier_.reset();
    if (master_ >= 0) {
        ::close(master_);
        // Reset so a second Hangup, from the destructor or a later timer, does nothing.
        master_ = -1;
    }
}

void PtyFarSide::HangupLater(int ms) {
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(ms, [this, alive] {
        if (auto a = alive.lock(); a && *a) Hangup();
    });
}

void PtyFarSide::ClearReceived() {
    received_.clear();
    partial_.clear();
    commands_.clear();
}

void PtyFarSide::OnReadable() {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        received_.append(buf, n);
        // partial_ keeps only bytes not yet ended by CR; received_ keeps everything.
        partial_.append(buf, n);
    }
    qsizetype cr;
    while ((cr = partial_.indexOf('\r')) >= 0) {
        // The CR stays part of the command, so "ATZ\r" is recorded and counted with it.
        const QByteArray command = partial_.left(cr + 1);
        partial_.remove(0, cr + 1);
        commands_.append(command);
        if (answer_) {
            // Counted after appending, so the first arrival of a command passes 1 and the second
            // 2.
            const QByteArray reply = answer_(command, static_cast<int>(commands_.count(command)));
            // An empty reply sends nothing, which lets an answer stay silent.
            if (!reply.isEmpty()) Send(reply);
        }
    }
}

DeviceRootFixture::DeviceRootFixture() {
    QDir(dir_.path()).mkpath(QStringLiteral("dev"));
    QDir(dir_.path()).mkpath(QStringLiteral("data"));
    AppPaths::SetDeviceRoot(dir_.path());
    AppPaths::SetDataDir(DataDir());
    AppPaths::SetComDir(QString());
}

DeviceRootFixture::~DeviceRootFixture() {
    AppPaths::SetDeviceRoot(QString());
    AppPaths::SetDataDir(QString());
}

QString DeviceRootFixture::DataDir() const {
    return QDir(dir_.path()).filePath("data");
}

bool DeviceRootFixture::LinkCom(int n, const QString& target) {
    // COM numbers start at 1 and device names at 0: COM 3 links dev/ttyUSB2.
    const QString link = QDir(dir_.path()).filePath(QStringLiteral("dev/ttyUSB%1").arg(n - 1));
    // An earlier link is removed first, because QFile::link does not replace an existing file.
    QFile::remove(link);
    return QFile::link(target, link);
}

PortHolder::PortHolder(const QString& devicePath) {
    const QByteArray path = QFile::encodeName(devicePath);
    int ready[2];
    if (::pipe(ready) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and _exit.
        ::close(ready[0]);
        const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // LOCK_NB so the child reports failure at once instead of waiting for another holder.
        const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        // The child then sleeps, keeping the descriptor and its lock until it is killed.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = '0';
    // Blocks until the child answers; a '0' or no byte means no hold, so the child is killed and
    // reaped and Holding stays false.
    if (pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1') {
        pid_ = pid;
    } else if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(ready[0]);
}

PortHolder::~PortHolder() {
    Release();
}

void PortHolder::Release() {
    // Does nothing once released, so destruction after Release is harmless.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace tl::test
