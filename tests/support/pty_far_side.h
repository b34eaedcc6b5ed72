#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace tl::test {

// The far side of a serial line: a pseudo-terminal whose master the test drives. Whatever the
// program writes to the slave arrives here (kept in Received and split into CR-ended Commands);
// Send puts bytes on the line towards the program. Hangup closes the master, which the slave
// side sees exactly as an unplugged adapter: POLLHUP, reads failing with EIO.
//
// The far side keeps a descriptor of the slave open itself, so the program may close and reopen
// its port without the master seeing a hang-up of its own.
class PtyFarSide {
  public:
    // Called for every CR-ended command received; copy counts how often this exact command has
    // arrived (1 for the first). The bytes returned are sent back at once.
    using Answer = std::function<QByteArray(const QByteArray& command, int copy)>;

    PtyFarSide();
    ~PtyFarSide();
    PtyFarSide(const PtyFarSide&) = delete;
    PtyFarSide& operator=(const PtyFarSide&) = delete;

    bool IsOpen() const { return master_ >= 0; }
    QString SlavePath() const { return slavePath_; }
    void SetAnswer(Answer answer) { answer_ = std::move(answer); }
    void Send(const QByteArray& bytes);
    void SendLater(int ms, const QByteArray& bytes);
    // Closes the master now, or after ms milliseconds of event processing.
    void Hangup();
    void HangupLater(int ms);

    QByteArray Received() const { return received_; }
    QList<QByteArray> Commands() const { return commands_; }
    void ClearReceived();

  private:
    void OnReadable();

    int master_ = -1;
    int slaveKeeper_ = -1;
    QString slavePath_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QByteArray received_;
    QByteArray partial_;
    QList<QByteArray> commands_;
    Answer answer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A device root for one test: <tmp>/dev for the COM links, <tmp>/data as the data folder. Set as
// the program's roots on construction, restored on destruction.
class DeviceRootFixture {
  public:
    DeviceRootFixture();
    ~DeviceRootFixture();
    QString Root() const { return dir_.path(); }
    QString DataDir() const;
    // Makes COM n resolve to target: <root>/dev/ttyUSB<n-1> as a link.
    bool LinkCom(int n, const QString& target);

  private:
    QTemporaryDir dir_;
};

// Another program holding a port: a child process that opens the device and takes flock on it,
// until Release (or destruction) ends it.
class PortHolder {
  public:
    explicit PortHolder(const QString& devicePath);
    ~PortHolder();
    bool Holding() const { return pid_ > 0; }
    void Release();

  private:
    pid_t pid_ = -1;
};

}  // namespace tl::test
