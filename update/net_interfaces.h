#pragma once

#include <QList>
#include <QString>

namespace tl {

// One network interface as the connection check sees it.
struct NetInterfaceState {
    QString name;
    bool up = false;
    bool running = false;
    bool loopback = false;
    // Holds an IPv4 address, or an IPv6 address beyond link-local.
    bool hasAddress = false;
};

// The machine's interfaces (getifaddrs), one entry per interface.
QList<NetInterfaceState> SystemInterfaces();

// A LAN connection exists when an interface is up and running, is not the loopback and has an
// address. name receives the first such interface's name (empty when there is none).
bool HasLanConnection(const QList<NetInterfaceState>& interfaces, QString* name = nullptr);

}  // namespace tl
