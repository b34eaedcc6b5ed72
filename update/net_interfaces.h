#pragma once

#include <QList>
#include <QString>
#include <utility>

namespace tl {

// One network interface as the connection check sees it.
struct NetInterfaceState {
    NetInterfaceState() = default;
    NetInterfaceState(QString n, bool isUp, bool isRunning, bool isLoopback, bool withAddress,
                      bool isPointToPoint = false)
        : name(std::move(n)),
          up(isUp),
          running(isRunning),
          loopback(isLoopback),
          hasAddress(withAddress),
          pointToPoint(isPointToPoint) {}

    QString name;
    bool up = false;
    bool running = false;
    bool loopback = false;
    // Holds an IPv4 address, or an IPv6 address beyond link-local.
    bool hasAddress = false;
    // A link to one other end only (a modem's ppp, a tunnel's tun): no local network.
    bool pointToPoint = false;
};

// The machine's interfaces (getifaddrs), one entry per interface.
QList<NetInterfaceState> SystemInterfaces();

// A LAN connection exists when an interface is up and running, is neither the loopback nor a
// point-to-point link (modem, tunnel) and has an address. name receives the first such interface's
// name (empty when there is none).
bool HasLanConnection(const QList<NetInterfaceState>& interfaces, QString* name = nullptr);

}  // namespace tl
