#include "tty/port_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace tl {

namespace {

enum class Has { Yes, No, Unknown };

// The device a node leads to (links followed); nullopt when it is not there.
std::optional<struct stat> StatNode(const QString& devicePath) {
    struct stat st {};
    if (::stat(QFile::encodeName(devicePath).constData(), &st) != 0) return std::nullopt;
    return st;
}

bool SameDevice(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether process pid has the device open. Unknown when its descriptors are not ours to read.
Has ProcessHasDevice(qint64 pid, const struct stat& device) {
    const QByteArray dir = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR* d = ::opendir(dir.constData());
    if (!d) return errno == ENOENT ? Has::No : Has::Unknown;
    Has has = Has::No;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        struct stat st {};
        const QByteArray fd = dir + '/' + e->d_name;
        if (::stat(fd.constData(), &st) == 0 && SameDevice(st, device)) {
            has = Has::Yes;
            break;
        }
    }
    ::closedir(d);
    return has;
}

QList<qint64> AllPids() {
    QList<qint64> pids;
    DIR* d = ::opendir("/proc");
    if (!d) return pids;
    while (dirent* e = ::readdir(d)) {
        bool ok = false;
        const qint64 pid = QByteArray(e->d_name).toLongLong(&ok);
        if (ok && pid > 0) pids << pid;
    }
    ::closedir(d);
    return pids;
}

PortHolder Holder(qint64 pid) {
    return PortHolder{pid, ProcessName(pid)};
}

}  // namespace

QString PortHolder::Describe() const {
    if (pid <= 0) return QStringLiteral("another program");
    return QStringLiteral("%1 (pid %2)")
        .arg(name.isEmpty() ? QStringLiteral("a program") : name)
        .arg(pid);
}

QString LockDirectory() {
    return QStringLiteral("/var/lock");
}

QString LockFilePathFor(const QString& devicePath) {
    return LockDirectory() + QStringLiteral("/LCK..") + QFileInfo(devicePath).fileName();
}

std::optional<qint64> LockFilePid(const QString& lockFilePath) {
    QFile f(lockFilePath);
    // A lock file is a small regular file; anything else standing there is not read.
    if (!QFileInfo(lockFilePath).isFile() || !f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray content = f.read(64);
    bool ok = false;
    qint64 pid = content.split('\n').value(0).trimmed().toLongLong(&ok);
    if (!ok && content.size() == 4) {
        qint32 binary = 0;
        std::memcpy(&binary, content.constData(), 4);
        pid = binary;
        ok = true;
    }
    if (!ok) return std::nullopt;
    return pid;
}

bool ProcessAlive(qint64 pid) {
    if (pid <= 0 || pid > 0x7fffffff) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

QString ProcessName(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    // Any program may give itself any name: control characters never reach a line we print.
    QString name = QString::fromLocal8Bit(f.read(64).trimmed());
    for (QChar& c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QLatin1Char('?');
    return name;
}

std::optional<PortHolder> LockFileHolder(const QString& devicePath) {
    const std::optional<qint64> pid = LockFilePid(LockFilePathFor(devicePath));
    if (!pid || !ProcessAlive(*pid)) return std::nullopt;
    // The same holds for this process: a lock file it took for a tty of the same name under
    // another device root does not hold this one.
    const std::optional<struct stat> device = StatNode(devicePath);
    if (device && ProcessHasDevice(*pid, *device) == Has::No) return std::nullopt;
    return Holder(*pid);
}

std::optional<PortHolder> FlockHolder(const QString& devicePath) {
    const std::optional<struct stat> device = StatNode(devicePath);
    if (!device) return std::nullopt;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) return std::nullopt;
    // "1: FLOCK  ADVISORY  WRITE 4242 00:19:5 0 EOF": kind, pid, then the node's file system as
    // hexadecimal major:minor and its inode. Waiters ("1: -> FLOCK ...") hold nothing.
    const QByteArray wanted = QByteArray::number(major(device->st_dev), 16).rightJustified(2, '0') +
                              ':' +
                              QByteArray::number(minor(device->st_dev), 16).rightJustified(2, '0') +
                              ':' + QByteArray::number(quint64(device->st_ino));
    // A /proc file has no size, so atEnd() says nothing: read until a read gives nothing.
    for (int lines = 0; lines < 100000; ++lines) {
        const QByteArray line = locks.readLine(512);
        if (line.isEmpty()) break;
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 6 || f.value(1) != "FLOCK") continue;
        if (f.value(5) != wanted) continue;
        bool ok = false;
        const qint64 pid = f.value(4).toLongLong(&ok);
        if (ok) return Holder(pid);
    }
    return std::nullopt;
}

QList<PortHolder> ProcessesWithDeviceOpen(const QString& devicePath) {
    QList<PortHolder> out;
    const std::optional<struct stat> device = StatNode(devicePath);
    if (!device) return out;
    const qint64 self = ::getpid();
    for (qint64 pid : AllPids())
        if (pid != self && ProcessHasDevice(pid, *device) == Has::Yes) out << Holder(pid);
    return out;
}

std::optional<PortHolder> HolderOrOpener(const QString& devicePath,
                                         std::optional<PortHolder> holder) {
    if (holder) return holder;
    const QList<PortHolder> open = ProcessesWithDeviceOpen(devicePath);
    if (open.isEmpty()) return std::nullopt;
    return open.first();
}

QString NodeGroup(const QString& devicePath) {
    const std::optional<struct stat> st = StatNode(devicePath);
    if (!st) return QString();
    group g{};
    group* found = nullptr;
    char buffer[4096];
    if (::getgrgid_r(st->st_gid, &g, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(st->st_gid);
}

PortProbe ProbePort(const QString& devicePath) {
    PortProbe p;
    if (!StatNode(devicePath)) {
        p.reason = QStringLiteral("%1 does not exist").arg(devicePath);
        return p;
    }
    auto held = [&](HoldKind how, std::optional<PortHolder> who) {
        p.state = PortProbe::State::Held;
        p.how = how;
        p.holder = HolderOrOpener(devicePath, who);
        return p;
    };
    if (auto who = LockFileHolder(devicePath)) return held(HoldKind::LockFile, who);
    if (auto who = FlockHolder(devicePath)) return held(HoldKind::Flock, who);

    const int fd = ::open(QFile::encodeName(devicePath).constData(),
                          O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        p.reason = QStringLiteral("%1: %2").arg(devicePath, QString::fromLocal8Bit(strerror(err)));
        switch (err) {
            case EACCES:
            case EPERM:
                p.state = PortProbe::State::PermissionDenied;
                p.group = NodeGroup(devicePath);
                return p;
            case EBUSY:
                return held(HoldKind::Exclusive, std::nullopt);
            case ENOENT:
            case ENXIO:
            case ENODEV:
                p.state = PortProbe::State::NoSuchPort;
                return p;
            default:
                p.state = PortProbe::State::NotSerial;
                return p;
        }
    }
    int exclusive = 0;
    const bool tty = ::isatty(fd);
    const bool excl = tty && ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive;
    // flock without keeping it: a holder that the lock table did not show (another name space).
    const bool flocked =
        tty && !excl && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (tty && !excl && !flocked) ::flock(fd, LOCK_UN);
    ::close(fd);
    if (!tty) {
        p.state = PortProbe::State::NotSerial;
        p.reason = QStringLiteral("%1 is not a serial line").arg(devicePath);
        return p;
    }
    if (excl) return held(HoldKind::Exclusive, std::nullopt);
    if (flocked) return held(HoldKind::Flock, std::nullopt);
    p.state = PortProbe::State::Free;
    p.alsoOpen = ProcessesWithDeviceOpen(devicePath);
    return p;
}

}  // namespace tl
