#include "serial/com_port_list.h"

#include <QStringList>

#include "serial/comm_port.h"

namespace tl {

clsPort* colPorts::Add(qint16 port, const QString& key) {
    auto record = std::make_shared<clsPort>();
    record->SetPort(port);
    items_.append({key, record});
    return record.get();
}

clsPort* colPorts::Item(int position) const {
    if (position < 1 || position > items_.size()) return nullptr;
    return items_[position - 1].port.get();
}

clsPort* colPorts::Item(const QString& key) const {
    for (const auto& e : items_)
        if (!key.isEmpty() && e.key == key) return e.port.get();
    return nullptr;
}

void colPorts::Remove(int position) {
    if (position >= 1 && position <= items_.size()) items_.removeAt(position - 1);
}

void colPorts::Remove(const QString& key) {
    for (int i = 0; i < items_.size(); ++i)
        if (!key.isEmpty() && items_[i].key == key) {
            items_.removeAt(i);
            return;
        }
}

QList<int> colPorts::Ports() const {
    QList<int> out;
    for (const auto& e : items_) out << e.port->Port();
    return out;
}

QStringList colPorts::Keys() const {
    QStringList out;
    for (const auto& e : items_) out << e.key;
    return out;
}

colPorts& GlobalPortList() {
    static colPorts list;
    return list;
}

namespace {

enum class Probe { Opened, Held, Exists, Nothing };

// Opens the port and tells what came of it; leaves it open when it opened. A port number the
// control does not take (below 1, or the control is busy with our own connection) tells nothing:
// opening anyway would open the previous port and report it under this number.
Probe TryOpen(MSCommPort& comm, qint16 port) {
    if (!comm.SetCommPort(port)) return Probe::Nothing;
    if (comm.SetPortOpen(true)) return Probe::Opened;
    // 8002 (no such port) is not held; any other error just goes on with the next step. A port
    // this user may not open exists all the same, but nobody holds it.
    if (comm.LastError() == CommError::PortAlreadyOpen) return Probe::Held;
    return comm.LastError() == CommError::AccessDenied ? Probe::Exists : Probe::Nothing;
}

}  // namespace

void ScanComPorts(MSCommPort& comm, qint16 firstPort, qint16 lastPort) {
    colPorts& list = GlobalPortList();
    list.ClearCollection();
    // An int counter, so a last port of 32767 still ends the loop.
    for (int p = firstPort; p <= lastPort; ++p) {
        const Probe probe = TryOpen(comm, static_cast<qint16>(p));
        if (probe != Probe::Nothing) list.Add(static_cast<qint16>(p), QString::number(p));
        if (probe == Probe::Opened) comm.SetPortOpen(false);
    }
}

bool PortInUse(MSCommPort& comm, qint16 port) {
    const Probe probe = TryOpen(comm, port);
    if (probe == Probe::Opened) comm.SetPortOpen(false);
    return probe == Probe::Held;
}

}  // namespace tl
