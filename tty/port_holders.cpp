/*
 * Finds out whether another process holds a serial device, and which one, from four sources: UUCP
 * lock files, flock entries in /proc/locks, the tty's exclusive flag and the descriptors in
 * /proc/<pid>/fd. Where the lock file lives depends on the device root taken from the path: the
 * machine's /dev uses the system lock folder, and any other root uses <root>/run/lock. ProbePort
 * checks the lock file, then the flock table, then opens the node without blocking to test
 * exclusive mode and flock. When the port is free it also lists other openers. Holder names come
 * from /proc/<pid>/comm, with control characters replaced.
 */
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

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "core/safe_file.h"
#include "settings/app_paths.h"

namespace tl {

namespace {

// A third answer is needed because another user's descriptor folder cannot be read, so "No" cannot
// be claimed for it.
enum class Has { Yes, No, Unknown };

// The device a node leads to (links followed); nullopt when it is not there.
std::optional<struct stat> StatNode(const QString& devicePath) {
    struct stat st {};
    if (::stat(QFile::encodeName(devicePath).constData(), &st) != 0) return std::nullopt;
    return st;
}

bool SameDevice(const struct stat& a, const struct stat& b) {
    // Character devices are compared by device number, so two nodes or links for the same device
    // match. Other files are compared by file system and inode.
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether process pid has the device open. Unknown when its descriptors are not ours to read.
Has ProcessHasDevice(qint64 pid, const struct stat& device) {
    const QByteArray dir = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR* d = ::opendir(dir.constData());
    // A missing folder means the process has ended, so No. Any other failure (such as EACCES) is
    // Unknown.
    if (!d) return errno == ENOENT ? Has::No : Has::Unknown;
    Has has = Has::No;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        struct stat st {};
        const QByteArray fd = dir + '/' + e->d_name;
        // stat follows the fd link to the file it stands for.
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
        // Entries that are not numbers, such as "self", fail toLongLong and are skipped.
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
    // Chosen once, on the first call; later calls return the same folder.
    static const QString dir = QFileInfo(QStringLiteral("/var/lock")).isDir()
                                   ? QStringLiteral("/var/lock")
                                   : QStringLiteral("/run/lock");
    return dir;
}

namespace {

struct LockPlace {
    QString root;  // "/" for the machine's own ports
    QString name;  // the node's base name
};

// Follows links until it reaches a path whose parent folder is named "dev". For example,
// /tmp/r/dev/ttyUSB0 gives root /tmp/r and name ttyUSB0. The name is that of the node reached, not
// of the link that led there.
LockPlace LockPlaceOf(const QString& devicePath) {
    QString path = QDir::cleanPath(QFileInfo(devicePath).absoluteFilePath());
    // The cap of 8 hops stops link loops.
    for (int hops = 0; hops < 8; ++hops) {
        const QFileInfo info(path);
        const QString parent = info.path();
        if (QFileInfo(parent).fileName() == QLatin1String("dev")) {
            const QString root = QFileInfo(parent).path();
            return {root.isEmpty() ? QStringLiteral("/") : root, info.fileName()};
        }
        // Catches nodes under subfolders of /dev, such as /dev/pts/3, whose parent is not named
        // "dev".
        if (path.startsWith(QLatin1String("/dev/"))) return {QStringLiteral("/"), info.fileName()};
        if (!info.isSymLink()) break;
        path = QDir::cleanPath(info.symLinkTarget());
    }
    // Neither under a dev folder nor leading to one: the device root in use says where.
    return {AppPaths::DeviceRoot(), QFileInfo(devicePath).fileName()};
}

bool IsMachineRoot(const QString& root) {
    // An empty root counts as the machine's own.
    return root.isEmpty() || QDir::cleanPath(root) == QLatin1String("/");
}

}  // namespace

QString DeviceRootOf(const QString& devicePath) {
    const QString root = LockPlaceOf(devicePath).root;
    return IsMachineRoot(root) ? QStringLiteral("/") : root;
}

QString LockDirectoryFor(const QString& devicePath) {
    const QString root = DeviceRootOf(devicePath);
    if (root == QLatin1String("/")) return LockDirectory();
    return QDir(root).filePath(QStringLiteral("run/lock"));
}

QString LockFilePathFor(const QString& devicePath) {
    // For example, /tmp/r/dev/ttyUSB0 gives /tmp/r/run/lock/LCK..ttyUSB0.
    return LockDirectoryFor(devicePath) + QStringLiteral("/LCK..") + LockPlaceOf(devicePath).name;
}

std::optional<qint64> LockFilePid(const QString& lockFilePath) {
    // A lock file is a small regular file; anything else standing there (a FIFO would block the
    // open) is not read.
    QByteArray content;
    if (ReadFileBounded(lockFilePath, 4096, &content, nullptr) != ReadOutcome::Read)
        return std::nullopt;
    bool ok = false;
    // The first line is trimmed, so the padded "      4242\n" gives 4242.
    qint64 pid = content.split('\n').value(0).trimmed().toLongLong(&ok);
    // The binary form is tried only when text parsing fails and the file is exactly 4 bytes. It is
    // read in the machine's byte order.
    if (!ok && content.size() == 4) {
        qint32 binary = 0;
        std::memcpy(&binary, content.constData(), 4);
        pid = binary;
        ok = true;
    }
    if (!ok) return std::nullopt;
    return pid;
}

QString OddLockFile(const QString& devicePath) {
    QByteArray content;
    QString reason;
    if (ReadFileBounded(LockFilePathFor(devicePath), 4096, &content, &reason) ==
        ReadOutcome::Refused)
        return reason;
    return QString();
}

bool ProcessAlive(qint64 pid) {
    // Values that do not fit pid_t are rejected. Signal 0 only tests whether the process exists,
    // and EPERM means it exists under another user.
    if (pid <= 0 || pid > 0x7fffffff) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

QString ProcessName(qint64 pid) {
    QByteArray comm;
    if (ReadFileBounded(QStringLiteral("/proc/%1/comm").arg(pid), 4096, &comm, nullptr) !=
        ReadOutcome::Read)
        return QString();
    // Any program may give itself any name: control characters never reach a line we print.
    QString name = QString::fromLocal8Bit(comm.left(64).trimmed());
    for (QChar& c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QLatin1Char('?');
    return name;
}

std::optional<PortHolder> LockFileHolder(const QString& devicePath) {
    const std::optional<qint64> pid = LockFilePid(LockFilePathFor(devicePath));
    // A lock whose process has ended is stale and names no holder.
    if (!pid || !ProcessAlive(*pid)) return std::nullopt;
    return Holder(*pid);
}

std::optional<PortHolder> FlockHolder(const QString& devicePath) {
    const std::optional<struct stat> device = StatNode(devicePath);
    if (!device) return std::nullopt;
    QByteArray table;
    // Bounded all the same: a machine with that many locks has other troubles.
    if (ReadFileBounded(QStringLiteral("/proc/locks"), 16 << 20, &table, nullptr) !=
        ReadOutcome::Read)
        return std::nullopt;
    // "1: FLOCK  ADVISORY  WRITE 4242 00:19:5 0 EOF": kind, pid, then the node's file system as
    // hexadecimal major:minor and its inode. Waiters ("1: -> FLOCK ...") hold nothing.
    const QByteArray wanted = QByteArray::number(major(device->st_dev), 16).rightJustified(2, '0') +
                              ':' +
                              QByteArray::number(minor(device->st_dev), 16).rightJustified(2, '0') +
                              ':' + QByteArray::number(quint64(device->st_ino));
    for (const QByteArray& line : table.split('\n')) {
        // simplified collapses runs of blanks so fields split cleanly. On waiter lines field 1 is
        // "->", so they fail the FLOCK test. Field 4 is the pid and field 5 is device:inode.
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
    // This process is left out so that its own descriptors never count.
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
    // Only the first opener found is named.
    return open.first();
}

QString NodeGroup(const QString& devicePath) {
    const std::optional<struct stat> st = StatNode(devicePath);
    if (!st) return QString();
    group g{};
    group* found = nullptr;
    char buffer[4096];
    // When the group has no entry or the buffer is too small, the number is returned instead.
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
    // Marks the probe Held and fills in the holder, falling back to whoever has the device open;
    // it returns a copy of p.
    auto held = [&](HoldKind how, std::optional<PortHolder> who) {
        p.state = PortProbe::State::Held;
        p.how = how;
        p.holder = HolderOrOpener(devicePath, who);
        return p;
    };
    // The lock file is checked first: a live lock holds the port even when its process does not
    // have the device open.
    if (auto who = LockFileHolder(devicePath)) return held(HoldKind::LockFile, who);
    if (auto who = FlockHolder(devicePath)) return held(HoldKind::Flock, who);

    // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the tty from becoming
    // this process's controlling terminal.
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
                // EBUSY is what the tty returns to an ordinary user while exclusive mode is set.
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
    // The flock taken by the test is dropped at once, so the probe never keeps a lock.
    if (tty && !excl && !flocked) ::flock(fd, LOCK_UN);
    ::close(fd);
    // Checked after the close so the descriptor is released on every path.
    if (!tty) {
        p.state = PortProbe::State::NotSerial;
        p.reason = QStringLiteral("%1 is not a serial line").arg(devicePath);
        return p;
    }
    if (excl) return held(HoldKind::Exclusive, std::nullopt);
    if (flocked) return held(HoldKind::Flock, std::nullopt);
    p.state = PortProbe::State::Free;
    // A free port may still be open in programs that take no lock.
    p.alsoOpen = ProcessesWithDeviceOpen(devicePath);
    return p;
}

}  // namespace tl
