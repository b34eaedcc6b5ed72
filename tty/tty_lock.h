#pragma once

#include <sys/types.h>

#include <QString>
#include <optional>

#include "tty/port_holders.h"

namespace tl {

// The program's own UUCP lock file for a port, in the form minicom, picocom and lockdev read: the
// pid as ten characters, right-aligned, then a newline, in the lock folder of the port's device
// root (LockFilePathFor). A lock whose process lives is never removed or replaced; only one whose
// process has ended is.
class UucpLockFile {
  public:
    enum class Outcome {
        Taken,
        Held,        // a live process's lock stands there
        NotWritten,  // the folder is missing or not writable, or an unreadable lock stands there
    };
    UucpLockFile() = default;
    ~UucpLockFile() { Release(); }
    UucpLockFile(const UucpLockFile&) = delete;
    UucpLockFile& operator=(const UucpLockFile&) = delete;

    Outcome Take(const QString& devicePath);
    // Removes the lock file, if it still names this process.
    void Release();
    bool Taken() const { return !path_.isEmpty(); }
    // The lock file Take looked at (also when it was not taken).
    QString Path() const { return looked_; }

  private:
    QString path_;
    QString looked_;
};

// Writes a lock file naming pid at path, whole: the text goes to a file of its own first, which
// is then linked under path, so nobody ever reads a half-written lock, and an existing lock file
// is never overwritten (false with errno EEXIST). Only system calls: safe after fork.
bool WriteUucpLockFile(const char* path, pid_t pid);

// One place for how a tty is taken and how we tell that another program holds it. A port is held
// when its tty is locked the usual Linux ways: a live UUCP lock file named after the device's
// base name (LCK..ttyUSB0 in the lock folder of the port's device root: /var/lock for the
// machine's own ports, what minicom, picocom, screen and QSerialPort take), flock
// on the device, or exclusive mode (TIOCEXCL; asked with TIOCGEXCL, since root opens past it).
// A held port is closed again before anything touches its line settings. Our own opens take the
// lock file and flock too, so every part of the program (the serial connection, the D2XX open,
// the port probe) sees a port that another part holds. A device this user may not open is not
// held: that is its own error.
class LockedTty {
  public:
    enum class Error { None, NoSuchPort, Held, PermissionDenied, Other };

    LockedTty();
    ~LockedTty();
    LockedTty(const LockedTty&) = delete;
    LockedTty& operator=(const LockedTty&) = delete;

    // Opens the device non-blocking, in raw mode, with the locks taken. On failure the descriptor
    // stays -1 and error()/reason() say why.
    bool Open(const QString& devicePath);
    void Close();
    int Fd() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    Error LastError() const { return error_; }
    QString Reason() const { return reason_; }
    QString DevicePath() const { return path_; }
    // Held: how, and by whom where that could be found out.
    HoldKind HeldBy() const { return heldBy_; }
    std::optional<PortHolder> Holder() const { return holder_; }

  private:
    bool Fail(Error error, const QString& reason);
    bool FailHeld(HoldKind how, std::optional<PortHolder> holder, const QString& reason);

    int fd_ = -1;
    QString path_;
    Error error_ = Error::None;
    QString reason_;
    HoldKind heldBy_ = HoldKind::None;
    std::optional<PortHolder> holder_;
    UucpLockFile lockFile_;
};

// Whether a live lock file stands for devicePath (LockFileHolder).
bool LockFileHeld(const QString& devicePath);
// Puts an open tty into raw mode (every byte counts at once for FIONREAD) at 9600 8N1, no flow
// control. Returns false when the descriptor is not a tty.
bool MakeRaw(int fd);

}  // namespace tl
