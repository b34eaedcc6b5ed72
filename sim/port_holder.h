#pragma once

#include <sys/types.h>

#include <QString>

namespace tl {

// Another program holding a port, as a terminal program would: a small process under a name of
// our choosing (its /proc comm) that opens the device, sets its own line settings (19200 baud,
// 7 data bits, even parity, 2 stop bits, so that a change by anyone else shows) and holds it by
// any of a UUCP lock file (in the lock folder of the device's root, LockFilePathFor), flock and
// exclusive mode, until Stop or until this process ends.
class PortHolderProcess {
  public:
    struct How {
        bool lockFile = true;
        bool flock = true;
        bool exclusive = false;
    };

    PortHolderProcess() = default;
    ~PortHolderProcess();
    PortHolderProcess(const PortHolderProcess&) = delete;
    PortHolderProcess& operator=(const PortHolderProcess&) = delete;

    // Starts the holder and waits until it holds the port. False with *error when it could not.
    bool Start(const QString& devicePath, const QString& name, How how, QString* error);
    void Stop();
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    QString lockFile_;  // the lock file it wrote, removed on Stop
};

// Leaves a lock file for devicePath that names a process which has ended, as a program that
// crashed leaves one. Returns the file's path ("" with *error when it could not be written).
QString WriteStaleLockFile(const QString& devicePath, QString* error);

}  // namespace tl
