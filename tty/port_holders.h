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

// The folder of UUCP lock files.
QString LockDirectory();
// The lock file that stands for devicePath: LCK..<base name> in the lock folder, the name
// minicom, picocom, screen and QSerialPort all use ("/dev/ttyUSB0" and "<root>/dev/ttyUSB0" both
// give LCK..ttyUSB0).
QString LockFilePathFor(const QString& devicePath);
// The process a lock file names: the first line as a decimal pid (ASCII lock files and
// QLockFile's), or 4 bytes of a binary lock file. nullopt when the file is missing or unreadable.
std::optional<qint64> LockFilePid(const QString& lockFilePath);
bool ProcessAlive(qint64 pid);
QString ProcessName(qint64 pid);

// The live process whose lock file stands for devicePath and that holds this very device. A lock
// file of the same name whose process has another device open (a tty of the same name under
// another device root) does not count; one whose open files this user may not read does.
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
