#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

#include "sim/n2_bus.h"

namespace tl {

// One virtual adapter as a scenario file describes it. Every field has the default a scenario
// may leave it at.
struct AdapterScenario {
    int com = 1;  // COM n: the adapter's tty is ttyUSB<n-1>
    quint16 vid = 0x0403;
    quint16 pid = 0xDCBA;
    QString serial = QStringLiteral("TL000001");
    QString description = QStringLiteral("Ternlink N2 Adapter");
    bool held = false;  // another program holds the port
    QByteArray firmware = "1.00";
    std::array<float, 3> voltages{2.75f, 2.0f, 0.05f};  // N2+, N2-, reference
    bool isolateAck = true;     // false: "#TRNLKR" isolates but the answer is lost
    bool reconnectAck = true;   // false: the relay is stuck, "#TRNLKX" neither obeyed nor answered
    bool silent = false;        // answers nothing
    int answerCopy = 1;         // answers only the Nth copy of a repeated command
    int busBytesPerSecond = 0;  // N2 traffic from a supervisory controller
    // A virtual N2 bus (sim/n2_bus.h): a controller polling devices that answer, stay silent or
    // answer with an error. When present it is the bus traffic, in place of the byte pattern.
    std::optional<N2BusScenario> n2Bus;
    QMap<char, QByteArray> responses;  // command letter -> fixed answer, sent as is
    // How long after a command the adapter's answer leaves (a slow adapter, an older firmware):
    // answerDelayMs for every command, or per command letter.
    int answerDelayMs = 0;
    QMap<char, int> answerDelayByLetter;
    int AnswerDelay(char letter) const { return answerDelayByLetter.value(letter, answerDelayMs); }
    // The USB device is there but no driver took it: no tty, no device node.
    bool driverBound = true;
    // Permission bits (octal text, "0660") and group ("dialout") of the port's device node; empty
    // leaves the node as the system made it.
    QString nodeMode;
    QString nodeGroup;
    // Another program, by this process name, holds the port (a process of its own) by the ways
    // listed in holdWith: "lock_file", "flock", "exclusive"; none of them: it only has it open.
    QString holder;
    QStringList holdWith{QStringLiteral("lock_file"), QStringLiteral("flock")};
    // A lock file for the port names a process that has ended.
    bool staleLockFile = false;

    // Deterministic faults. The adapter is lost (its port hangs up and its /dev link goes) when
    // the first command with the letter loseOn arrives ('\0': never), or when the
    // loseAfterCommands-th command line arrives (0: never); with loseAfterAnswer it obeys and
    // answers that command first. backAfterMs >= 0 brings it back (a new port under the same
    // link, the relay where it was) that long after the loss. removeEntryAfterMs >= 0 removes its
    // device entry (what the device list is built from) that long after the adapters started.
    char loseOn = '\0';
    int loseAfterCommands = 0;
    bool loseAfterAnswer = false;
    int backAfterMs = -1;
    int removeEntryAfterMs = -1;

    // Only the adapter's own identity and the generic FTDI one answer OBD commands.
    bool AnswersObd() const { return vid == 0x0403 && (pid == 0xDCBA || pid == 0x6001); }
};

struct Scenario {
    QList<AdapterScenario> adapters;

    // Reads a scenario file's JSON. A missing "adapters" gives one adapter with every default;
    // unknown fields are ignored. False with *error on malformed JSON or a value out of range
    // (COM 1 to 255, each COM once, hex identities, answer_copy 1 or more, ...).
    static bool FromJson(const QByteArray& json, Scenario& out, QString* error);
    static bool FromFile(const QString& path, Scenario& out, QString* error);
    // The built-in demo: an OBD adapter with healthy voltages on COM1 and an adapter without OBD
    // (0403:DCB8) on COM3.
    static Scenario Demo();
};

}  // namespace tl
