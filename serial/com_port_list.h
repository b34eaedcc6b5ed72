#pragma once

#include <QList>
#include <QString>
#include <memory>

namespace tl {

class MSCommPort;

class clsPort {
  public:
    qint16 Port() const { return port_; }
    void SetPort(qint16 p) { port_ = p; }

  private:
    qint16 port_ = 0;
};

// The COM ports that exist on the machine, free or held, in ascending order; keyed by number.
class colPorts {
  public:
    clsPort* Add(qint16 port, const QString& key = QString());
    clsPort* Item(int position) const;  // 1-based
    clsPort* Item(const QString& key) const;
    qint32 Count() const { return static_cast<qint32>(items_.size()); }
    void Remove(int position);
    void Remove(const QString& key);
    void ClearCollection() { items_.clear(); }
    QList<int> Ports() const;
    QStringList Keys() const;

  private:
    // Records live on their own, so a record handed out stays valid while the list grows.
    struct Entry {
        QString key;
        std::shared_ptr<clsPort> port;
    };
    QList<Entry> items_;
};

// The program-wide port list, filled once at start-up.
colPorts& GlobalPortList();

// Refills the global port list with every port from firstPort to lastPort that exists.
void ScanComPorts(MSCommPort& comm, qint16 firstPort, qint16 lastPort);
// True when another program holds the port (opening it failed with 8005).
bool PortInUse(MSCommPort& comm, qint16 port);

}  // namespace tl
