#pragma once

#include <QList>
#include <QString>

namespace tl {

class clsTernlink;

// Which buses this program may have isolated. An entry is written, whole or not at all, just
// before the isolate command goes out and removed once the reconnect is confirmed, so a run that
// cannot finish (killed, crashed, the power gone) leaves word of the bus it left isolated, and the
// next run puts that bus back on line before it listens to it. One file per adapter and device
// root in the state folder (AppPaths::StateDir).
struct IsolationEntry {
    QString deviceRoot;   // the device root the adapter was found under
    qint32 deviceId = 0;  // the adapter's identity: USB identity, position and serial number
    qint32 locationId = 0;
    QString serial;
    qint16 comPort = 0;    // where it was when the bus was isolated
    qint64 pid = 0;        // the run that isolated it
    qint64 startTime = 0;  // that process's start (clock ticks since boot), so a reused pid is
                           // not taken for it
    QString since;         // when the entry was written (ISO 8601, local time)
    QString file;          // the entry's own file

    // Whether the run that wrote the entry still goes on (its entry is then left alone).
    bool RunGoing() const;
    // Whether this adapter is the one the entry speaks of.
    bool Names(const clsTernlink& adapter) const;
};

namespace IsolationJournal {

// Writes the entry for adapter on comPort, for this process and device root. False with *why
// (naming the file) when it could not be written.
bool Record(const clsTernlink& adapter, qint16 comPort, QString* why = nullptr);
// Removes the adapter's entry (this device root's); nothing when there is none.
void Forget(const clsTernlink& adapter);
void Forget(const IsolationEntry& entry);
// The entries of this device root, in file-name order. Unreadable or malformed files are left
// out (and left where they are).
QList<IsolationEntry> Entries();
// This device root's entries whose runs ended (this process's own included: its runs never
// overlap): buses that may still be isolated.
QList<IsolationEntry> LeftByEndedRuns();
// A process's start time, clock ticks since boot (/proc/<pid>/stat); 0 when it is not known.
qint64 ProcessStartTime(qint64 pid);

}  // namespace IsolationJournal

}  // namespace tl
