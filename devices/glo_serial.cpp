/*
 * Keeps a process-wide list of COM ports, each numbered by position from 1, and fills it by
 * probing ports through an MSCommPort. ScanComPorts empties the shared list, then records every
 * port in the range that opened or that another program holds, closing each one it opened.
 * PortInUse makes the same probe for one port.
 */
#include "devices/glo_serial.h"

#include <QStringList>

#include "serial/comm_port.h"

namespace tl {

clsPort* colPorts::Add(qint16 port, const QString& key) {
    Entry e;
    e.key = key;
    e.port.SetPort(port);
    items_.append(e);
    return &items_.last().port;
}

// Positions count from 1, so position 1 is items_[0]; zero, negatives and anything past the count
// give nullptr.
clsPort* colPorts::Item(int position) const {
    if (position < 1 || position > items_.size()) return nullptr;
    return const_cast<clsPort*>(&items_[position - 1].port);
}

// The first entry with an equal key wins; an empty key never matches, not even entries stored
// under an empty key.
clsPort* colPorts::Item(const QString& key) const {
    for (const auto& e : items_)
        if (!key.isEmpty() && e.key == key) return const_cast<clsPort*>(&e.port);
    return nullptr;
}

void colPorts::Remove(int position) {
    if (position >= 1 && position <= items_.size()) items_.removeAt(position - 1);
}

// Only the first entry with that key goes; an empty key removes nothing.
void colPorts::Remove(const QString& key) {
    for (int i = 0; i < items_.size(); ++i)
        if (!key.isEmpty() && items_[i].key == key) {
            items_.removeAt(i);
            return;
        }
}

QList<int> colPorts::Ports() const {
    QList<int> out;
    for (const auto& e : items_) out << e.port.Port();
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

// Opens the port and tells whether another program holds it; leaves it open when it opened.
bool TryOpen(MSCommPort& comm, qint16 port) {
    comm.SetCommPort(port);
    comm.SetPortOpen(true);
    // 8002 (no such port) is not held; any other error just goes on with the next step.
    return comm.LastError() == CommError::PortAlreadyOpen;
}

}  // namespace

void ScanComPorts(MSCommPort& comm, qint16 firstPort, qint16 lastPort) {
    colPorts& list = GlobalPortList();
    list.ClearCollection();
    // A port held elsewhere is listed too, keyed by its number, e.g. port 3 under "3"; a port this
    // probe opened is closed before the next is tried.
    for (qint16 p = firstPort; p <= lastPort; ++p) {
        const bool held = TryOpen(comm, p);
        const bool open = comm.PortOpen();
        if (open || held) list.Add(p, QString::number(p));
        if (open) comm.SetPortOpen(false);
    }
}

// A port that opened is free and is closed again; otherwise the answer is whether the open failed
// because another program holds it, so a missing port reads as not in use.
bool PortInUse(MSCommPort& comm, qint16 port) {
    const bool held = TryOpen(comm, port);
    if (comm.PortOpen()) {
        comm.SetPortOpen(false);
        return false;
    }
    return held;
}

}  // namespace tl
