#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace tl {

// A process that has a port: its id and its name as the system shows it (/proc/<pid>/comm).
struct PortHolder {
    qint64 pid = 0;
    QString name;
    // "picocom (pid 4242)", or "another program" when nothing is known.
    QString Describe() const;
};

// How another program holds a port.
enum class HoldKind {
    None,
    LockFile,   // a live UUCP lock file named after the device's base name
    Flock,      // flock on the device
    Exclusive,  // exclusive mode (TIOCEXCL)
};

// The machine's folder of UUCP lock files (/var/lock, or /run/lock where /var/lock is missing).
QString LockDirectory();
// The device root a device path belongs to: "<root>" for "<root>/dev/<name>", "/" for the
// machine's own /dev (pseudo-terminals under /dev/pts among them). A link that is neither (a
// --com-dir link) is followed to what it names.
QString DeviceRootOf(const QString& devicePath);
// The lock folder of devicePath's device root: the machine's for "/", <root>/run/lock for any
// other root, so the virtual adapters of one root never collide with those of another root or
// with the machine's real ports of the same name.
QString LockDirectoryFor(const QString& devicePath);
// The lock file that stands for devicePath: LCK..<base name> in its root's lock folder, the name
// minicom, picocom, screen and QSerialPort all use for the machine's ports.
QString LockFilePathFor(const QString& devicePath);
// The process a lock file names: the first line as a decimal pid (UUCP lock files, as minicom and
// lockdev write them), or 4 bytes of a binary lock file. nullopt when the file is missing,
// unreadable or not a small regular file.
std::optional<qint64> LockFilePid(const QString& lockFilePath);
// Why the lock file of devicePath cannot be read as one ("<file>: a pipe (FIFO), not read"); empty
// when it is missing or readable.
QString OddLockFile(const QString& devicePath);
bool ProcessAlive(qint64 pid);
QString ProcessName(qint64 pid);

// The live process whose lock file stands for devicePath. The UUCP convention: a lock whose
// process lives holds the port, whether or not that process has the device open at the moment
// and whether or not this user may see its open files; only a lock of a process that has ended
// is stale.
std::optional<PortHolder> LockFileHolder(const QString& devicePath);
// The process that holds flock on the device (from /proc/locks).
std::optional<PortHolder> FlockHolder(const QString& devicePath);
// Every process but this one with the device open, as far as this user may see.
QList<PortHolder> ProcessesWithDeviceOpen(const QString& devicePath);
// holder when known; otherwise whoever has the device open, to name the holder of a lock that
// does not say who took it.
std::optional<PortHolder> HolderOrOpener(const QString& devicePath,
                                         std::optional<PortHolder> holder);

// What opening a port would meet, found out without touching its line settings.
struct PortProbe {
    enum class State { Free, NoSuchPort, PermissionDenied, Held, NotSerial };
    State state = State::NoSuchPort;
    HoldKind how = HoldKind::None;
    std::optional<PortHolder> holder;  // who holds it, where that could be found
    QList<PortHolder> alsoOpen;        // Free: other processes that have it open without a lock
    QString group;                     // PermissionDenied: the device node's group
    QString reason;                    // the system's words
};
// Looks for a lock file, flock and exclusive mode; opens the device only to ask for exclusive
// mode and flock (without locking it), and closes it at once.
PortProbe ProbePort(const QString& devicePath);
// The group that owns the node devicePath leads to ("dialout"); its number when it has no name.
QString NodeGroup(const QString& devicePath);

}  // namespace tl
