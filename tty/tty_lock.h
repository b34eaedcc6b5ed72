#pragma once

#include <QString>
#include <memory>

class QLockFile;

namespace tl {

// One place for how a tty is taken and how we tell that another program holds it. A port is held
// when its tty is locked the usual Linux ways: a live UUCP lock file (LCK..<name> in /var/lock,
// what QSerialPort takes), flock on the device, or exclusive mode (TIOCEXCL: open fails with
// EBUSY). Our own opens take the lock file and flock too, so every part of the program (the serial
// connection, the D2XX open, the port probe) sees a port that another part holds.
class LockedTty {
  public:
    enum class Error { None, NoSuchPort, Held, Other };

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

  private:
    int fd_ = -1;
    QString path_;
    Error error_ = Error::None;
    QString reason_;
    std::unique_ptr<QLockFile> lockFile_;
};

// The UUCP lock file that stands for devicePath: /var/lock/LCK..<name>, with the name as
// QSerialPort forms it (the path without a leading "/dev/", every "/" as "_").
QString LockFilePathFor(const QString& devicePath);
// Whether a live lock file (its process still exists) stands for devicePath.
bool LockFileHeld(const QString& devicePath);
// Puts an open tty into raw mode (every byte counts at once for FIONREAD) at 9600 8N1, no flow
// control. Returns false when the descriptor is not a tty.
bool MakeRaw(int fd);

}  // namespace tl
