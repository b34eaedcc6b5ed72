#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

#include "sim/adapter_protocol.h"
#include "sim/n2_bus.h"
#include "sim/port_holder.h"
#include "sim/scenario.h"
#include "tty/tty_lock.h"

Q_DECLARE_LOGGING_CATEGORY(lcSim)

class QSocketNotifier;

namespace tl {

// One virtual adapter: a pseudo-terminal whose far side speaks the adapter's protocol and, while
// the relay connects the bus, sends N2 traffic: the scenario's virtual N2 bus, or else a byte
// pattern at its byte rate. Serves from the
// event loop of the thread it lives on.
class VirtualAdapter : public QObject {
    Q_OBJECT
  public:
    explicit VirtualAdapter(const AdapterScenario& scenario, QObject* parent = nullptr);
    ~VirtualAdapter() override;

    // Creates the pseudo-terminal. The slave stays open here as well, so the far side never sees a
    // hang-up when the program closes its port.
    bool Open(QString* error);
    // Holds the port the way another program would: flock on the tty and a live lock file for
    // devicePath (the name the program opens it by) in its root's lock folder. A lock file there
    // that another live process holds is left to it; flock still holds.
    bool Hold(const QString& devicePath, QString* error);
    // Gives the port to a holder process of the scenario's name, held the scenario's ways; this
    // process then lets go of its own end of the tty, so only the holder has it open.
    bool StartHolder(const QString& devicePath, QString* error);
    // Sets the permission bits and group of the tty's node.
    bool SetNodeAccess(QString* error);
    void Close();

    QString SlavePath() const { return slavePath_; }
    const AdapterProtocol& Protocol() const { return protocol_; }
    // Bytes of bus traffic the pseudo-terminal took so far.
    qint64 BusBytesWritten() const { return busBytesWritten_; }
    // Changes the traffic rate from now on (0 stops it).
    void SetBusBytesPerSecond(int rate);

    // Where the adapter stands under the device root: its /dev link and its device entry
    // (sys/class/tty/<name>). Set when it is placed.
    void SetPlaces(const QString& node, const QString& entry);
    // The adapter is lost: its port hangs up and its /dev link goes. With backAfterMs >= 0 it
    // comes back that long after, on a new port under the same link, its relay where it was.
    void Lose(int backAfterMs);
    // Its device entry goes, so the device list no longer shows it; its port stays.
    void RemoveEntry();
    bool Present() const { return master_ >= 0; }

  Q_SIGNALS:
    // A command line (with its CR) arrived, after the adapter recorded it and before it answers.
    void CommandHeard(const QByteArray& command);

  private:
    void ComeBack();
    void OnReadable();
    // Sends an answer now, or after the scenario's answer delay for its command.
    void Answer(const AdapterProtocol::Reply& reply);
    // Someone closed the port: on its last close by another program (also one that was killed)
    // a real tty forgets exclusive mode, and so does this one.
    void OnPortClosed();
    void OnTrafficTick();
    void UpdateTraffic();

    AdapterProtocol protocol_;
    int master_ = -1;
    int slave_ = -1;
    QString slavePath_;
    QSocketNotifier* notifier_ = nullptr;
    int closeWatch_ = -1;  // inotify on the slave's node
    QSocketNotifier* closeNotifier_ = nullptr;
    quint64 generation_ = 0;  // changes whenever the port goes, so a delayed answer knows
    UucpLockFile lock_;
    PortHolderProcess holder_;
    int rate_ = 0;
    QTimer traffic_;
    QElapsedTimer trafficClock_;
    qint64 trafficScheduled_ = 0;
    qint64 busBytesWritten_ = 0;
    int patternAt_ = 0;
    std::unique_ptr<N2BusTraffic> n2Bus_;  // while the bus flows
    QString node_;
    QString entry_;
};

// A set of virtual adapters placed under a device root: sys/class/tty/ttyUSB<com-1>/device
// leading to a USB interface under sys/devices whose parent USB device holds idVendor, idProduct,
// serial, product, busnum, devpath (and bcdDevice); sys/bus/usb-serial/drivers/ftdi_sio; and
// dev/ttyUSB<com-1>, a link to the adapter's pseudo-terminal.
class VirtualAdapters : public QObject {
    Q_OBJECT
  public:
    explicit VirtualAdapters(QObject* parent = nullptr);
    ~VirtualAdapters() override;

    // Builds the entries under root (created if missing) and starts serving. Nothing under root
    // may stand where an entry goes. On failure everything already made is removed again.
    bool Start(const QString& root, const Scenario& scenario, QString* error);
    // Stops serving and removes everything Start made, folders only when empty, so root is left
    // as it was found.
    void Stop();

    QList<VirtualAdapter*> Adapters() const { return adapters_; }
    VirtualAdapter* AdapterOnCom(int com) const;
    // {"adapters": [...]} in scenario order.
    QJsonObject Transcript() const;

  private:
    bool MakeDir(const QString& path, QString* error);
    bool MakeFile(const QString& path, const QByteArray& content, QString* error);
    bool MakeLink(const QString& target, const QString& path, QString* error);
    bool Place(const QString& root, VirtualAdapter& adapter, QString* error);

    QList<VirtualAdapter*> adapters_;
    QStringList created_;  // in creation order
};

}  // namespace tl
