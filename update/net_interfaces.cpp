/*
 * Collects the machine's interfaces into one entry per name and picks the first that looks like a
 * LAN link. getifaddrs gives one record per address, so records with the same name are merged,
 * each flag and hasAddress being OR-ed over all of them. HasLanConnection only reads the list it
 * is given, so tests can pass their own.
 */
#include "update/net_interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

namespace tl {

QList<NetInterfaceState> SystemInterfaces() {
    QList<NetInterfaceState> out;
    ifaddrs* list = nullptr;
    // If the call fails the list is empty, and HasLanConnection then finds no connection.
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_name == nullptr) continue;
        const QString name = QString::fromLocal8Bit(a->ifa_name);
        // Entries keep the order in which names first appear, and that order decides which name
        // HasLanConnection reports.
        auto it = std::find_if(out.begin(), out.end(),
                               [&](const NetInterfaceState& s) { return s.name == name; });
        if (it == out.end()) {
            out.append(NetInterfaceState{name, false, false, false, false});
            it = out.end() - 1;
        }
        it->up = it->up || (a->ifa_flags & IFF_UP);
        it->running = it->running || (a->ifa_flags & IFF_RUNNING);
        it->loopback = it->loopback || (a->ifa_flags & IFF_LOOPBACK);
        it->pointToPoint = it->pointToPoint || (a->ifa_flags & IFF_POINTOPOINT);
        // Records without an address still add their flags above.
        if (a->ifa_addr == nullptr) continue;
        if (a->ifa_addr->sa_family == AF_INET) {
            it->hasAddress = true;
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            // A link-local address comes with every interface that is up; it reaches no network.
            if (!IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) it->hasAddress = true;
        }
    }
    freeifaddrs(list);
    return out;
}

bool HasLanConnection(const QList<NetInterfaceState>& interfaces, QString* name) {
    if (name) name->clear();
    for (const auto& i : interfaces) {
        // Example: "lo" is skipped as loopback and "ppp0" as point-to-point, while an up, running
        // "eth0" with an IPv4 address gives true and "eth0".
        if (i.up && i.running && !i.loopback && !i.pointToPoint && i.hasAddress) {
            if (name) *name = i.name;
            return true;
        }
    }
    return false;
}

}  // namespace tl
