#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "tty/port_holders.h"

class QLockFile;

namespace tl {

// One place for how a tty is taken and how we tell that another program holds it. A port is held
// when its tty is locked the usual Linux ways: a live UUCP lock file named after the device's
// base name (LCK..ttyUSB0 in /var/lock, what minicom, picocom, screen and QSerialPort take), flock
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
    std::unique_ptr<QLockFile> lockFile_;
};

// Whether a live lock file stands for devicePath (LockFileHolder).
bool LockFileHeld(const QString& devicePath);
// Puts an open tty into raw mode (every byte counts at once for FIONREAD) at 9600 8N1, no flow
// control. Returns false when the descriptor is not a tty.
bool MakeRaw(int fd);

}  // namespace tl
