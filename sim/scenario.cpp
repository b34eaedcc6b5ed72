/*
 * Turns a scenario's JSON into a Scenario of adapters, checking each field's type and range and
 * stopping at the first fault with a message that names the adapter by its position from 1.
 * FromFile reads the file within a size bound and hands the bytes to FromJson, which passes each
 * list entry to ReadAdapter. ReadAdapter fills an AdapterScenario that starts from its defaults,
 * so an absent field keeps its default; "n2_bus" goes to N2BusScenario::FromJson and integer
 * fields to IntegerField. out is written only when the whole document passes, so a failed read
 * leaves the caller's scenario, such as Demo, as it was.
 */
#include "sim/scenario.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "core/safe_file.h"
#include "sim/scenario_fields.h"

namespace tl {

namespace {

// Far beyond anything an N2 bus shows, and well inside a float.
constexpr double kMaxScenarioVolts = 1000.0;

// No scenario comes near this; a larger file (or a device that never ends) is not read.
constexpr qint64 kMaxScenarioBytes = 1024 * 1024;

bool Fail(QString* error, const QString& why) {
    if (error) *error = why;
    return false;
}

// The length check keeps the value within 16 bits, so the cast never drops bits: "6001" gives
// 0x6001, while "10000" fails on its length.
bool ReadHex16(const QJsonValue& v, quint16& out) {
    if (!v.isString()) return false;
    const QString text = v.toString();
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok || text.isEmpty() || text.size() > 4) return false;
    out = static_cast<quint16>(value);
    return true;
}

// Each helper returns true and leaves its target untouched when the key is absent; the cross-field
// checks further down run only after every field they compare has been read.
bool ReadAdapter(const QJsonObject& o, int position, AdapterScenario& a, QString* error) {
    const QString where = QStringLiteral("adapter %1: ").arg(position + 1);
    auto boolean = [&](const char* key, bool& out) {
        if (!o.contains(QLatin1String(key))) return true;
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isBool()) return Fail(error, where + QLatin1String(key) + " must be true or false");
        out = v.toBool();
        return true;
    };
    auto integer = [&](const char* key, int& out, int low, int high) {
        return IntegerField(o, key, out, low, high, where, error);
    };
    auto text = [&](const char* key, QString& out) {
        if (!o.contains(QLatin1String(key))) return true;
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isString()) return Fail(error, where + QLatin1String(key) + " must be a text");
        out = v.toString();
        return true;
    };
    if (!integer("com", a.com, 1, 255)) return false;
    if (o.contains("vid") && !ReadHex16(o.value("vid"), a.vid))
        return Fail(error, where + "vid must be up to 4 hex digits");
    if (o.contains("pid") && !ReadHex16(o.value("pid"), a.pid))
        return Fail(error, where + "pid must be up to 4 hex digits");
    // The text helper reads into a QString, so the byte-array firmware goes through one and back;
    // without the key the default text returns unchanged.
    QString firmware = QString::fromLatin1(a.firmware);
    if (!text("serial", a.serial) || !text("description", a.description) ||
        !text("firmware", firmware) || !boolean("held", a.held) ||
        !boolean("isolate_ack", a.isolateAck) || !boolean("reconnect_ack", a.reconnectAck) ||
        !boolean("silent", a.silent) || !integer("answer_copy", a.answerCopy, 1, 1000000) ||
        !integer("bus_bytes_per_second", a.busBytesPerSecond, 0, 1000000))
        return false;
    a.firmware = firmware.toLatin1();
    if (o.contains("n2_bus")) {
        N2BusScenario bus;
        // Assigned only after a full parse, so a.n2Bus stays empty unless "n2_bus" is present and
        // valid.
        if (!N2BusScenario::FromJson(o.value("n2_bus"), bus, where, error)) return false;
        a.n2Bus = bus;
    }
    if (!boolean("driver_bound", a.driverBound) || !boolean("stale_lock_file", a.staleLockFile) ||
        !text("node_mode", a.nodeMode) || !text("node_group", a.nodeGroup) ||
        !text("holder", a.holder))
        return false;
    if (!a.nodeMode.isEmpty()) {
        bool ok = false;
        // Base 8: "0660" gives 432 and passes; "0800" fails to parse, and "1777" parses but
        // exceeds 0777.
        const uint mode = a.nodeMode.toUInt(&ok, 8);
        if (!ok || mode > 0777) return Fail(error, where + "node_mode must be octal, 0 to 0777");
    }
    // Fifteen is the length PortHolderProcess::Start keeps of the name it gives the holder
    // process.
    if (a.holder.size() > 15 || a.holder.contains(QLatin1Char('/')))
        return Fail(error, where + "holder must be a process name of up to 15 characters");
    // A given list replaces the default one; an empty list leaves the holder only having the port
    // open, and repeated entries are kept.
    if (o.contains("hold_with")) {
        const QJsonValue v = o.value("hold_with");
        const QStringList ways = {"lock_file", "flock", "exclusive"};
        a.holdWith.clear();
        for (const QJsonValue& w : v.toArray()) {
            if (!w.isString() || !ways.contains(w.toString()))
                return Fail(error, where + "hold_with lists lock_file, flock, exclusive");
            a.holdWith << w.toString();
        }
        // Checked after the loop: toArray on a non-array gives an empty array, so the loop has
        // already run zero times.
        if (!v.isArray()) return Fail(error, where + "hold_with must be a list");
    }
    if (a.held && !a.holder.isEmpty())
        return Fail(error, where + "held and holder exclude each other");
    // Held, holder and stale lock file all need the tty that only a bound driver gives.
    if (!a.driverBound && (a.held || !a.holder.isEmpty() || a.staleLockFile))
        return Fail(error, where + "an adapter without a driver has no port to hold");
    QString loseOn;
    if (!text("lose_on", loseOn) ||
        !integer("lose_after_commands", a.loseAfterCommands, 0, 1000000) ||
        !boolean("lose_after_answer", a.loseAfterAnswer) ||
        !integer("back_after_ms", a.backAfterMs, -1, 3600000) ||
        !integer("remove_entry_after_ms", a.removeEntryAfterMs, -1, 3600000))
        return false;
    if (!loseOn.isEmpty()) {
        // One ASCII character with a code from 33 to 127; an empty text keeps '\0', which means
        // never.
        if (loseOn.size() != 1 || loseOn.at(0).unicode() > 127 || loseOn.at(0).unicode() < 33)
            return Fail(error, where + "lose_on is one command letter");
        a.loseOn = loseOn.at(0).toLatin1();
    }
    if (o.contains("voltages")) {
        const QJsonArray v = o.value("voltages").toArray();
        // isArray is checked because toArray of a non-array yields an empty list, which would
        // otherwise only fail on its size.
        if (!o.value("voltages").isArray() || v.size() != 3 || !v[0].isDouble() ||
            !v[1].isDouble() || !v[2].isDouble())
            return Fail(error, where + "voltages must be three numbers");
        for (int i = 0; i < 3; ++i) {
            // Checked before the conversion to float, which is undefined beyond its range.
            const double volts = v[i].toDouble();
            // Written as a negated range so that a value outside it, or not comparable, fails.
            if (!(volts >= -kMaxScenarioVolts && volts <= kMaxScenarioVolts))
                return Fail(error, where + QStringLiteral("voltages must be from %1 to %2")
                                               .arg(-kMaxScenarioVolts)
                                               .arg(kMaxScenarioVolts));
            a.voltages[i] = static_cast<float>(volts);
        }
    }
    if (o.contains("answer_delay_ms")) {
        // A number for every command, or an object by command letter.
        constexpr int kMaxDelay = 60000;
        const QJsonValue v = o.value("answer_delay_ms");
        const auto delay = [&](const QJsonValue& d, int& out) {
            return WholeNumber(d, 0, kMaxDelay, out);
        };
        const QString why = QStringLiteral(
                                "answer_delay_ms is a whole number of ms from 0 to %1, "
                                "or an object of such numbers by command letter")
                                .arg(kMaxDelay);
        // An object sets only the letters it names; any other letter falls back to answerDelayMs
        // through AnswerDelay. {"V": 500} delays V by 500 ms and leaves the rest at 0.
        if (v.isObject()) {
            const QJsonObject byLetter = v.toObject();
            for (auto it = byLetter.begin(); it != byLetter.end(); ++it) {
                int ms = 0;
                if (it.key().size() != 1 || it.key().at(0).unicode() > 127 ||
                    !delay(it.value(), ms))
                    return Fail(error, where + why);
                a.answerDelayByLetter.insert(it.key().at(0).toLatin1(), ms);
            }
        } else if (!delay(v, a.answerDelayMs)) {
            return Fail(error, where + why);
        }
    }
    if (o.contains("responses")) {
        if (!o.value("responses").isObject())
            return Fail(error, where + "responses must be an object");
        const QJsonObject r = o.value("responses").toObject();
        for (auto it = r.begin(); it != r.end(); ++it) {
            // Each key must be a single ASCII character, since the map is keyed by one char.
            if (it.key().size() != 1 || it.key().at(0).unicode() > 127 || !it.value().isString())
                return Fail(error, where + "responses maps a command letter to a text");
            a.responses.insert(it.key().at(0).toLatin1(), it.value().toString().toLatin1());
        }
    }
    return true;
}

}  // namespace

bool Scenario::FromJson(const QByteArray& json, Scenario& out, QString* error) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (doc.isNull()) return Fail(error, QStringLiteral("not JSON: ") + parseError.errorString());
    if (!doc.isObject()) return Fail(error, QStringLiteral("a scenario is a JSON object"));
    const QJsonObject root = doc.object();
    Scenario s;
    // An absent list gives one default adapter, but an empty list gives none.
    if (!root.contains("adapters")) {
        s.adapters.append(AdapterScenario());
    } else {
        if (!root.value("adapters").isArray())
            return Fail(error, QStringLiteral("adapters must be a list"));
        const QJsonArray list = root.value("adapters").toArray();
        QSet<int> coms;
        for (int i = 0; i < list.size(); ++i) {
            if (!list[i].isObject())
                return Fail(error, QStringLiteral("adapter %1 is not an object").arg(i + 1));
            AdapterScenario a;
            if (!ReadAdapter(list[i].toObject(), i, a, error)) return false;
            // Each COM number names its own tty, so two adapters on one number would share a port.
            if (coms.contains(a.com))
                return Fail(error, QStringLiteral("COM%1 is given twice").arg(a.com));
            coms.insert(a.com);
            s.adapters.append(a);
        }
    }
    out = s;
    return true;
}

bool Scenario::FromFile(const QString& path, Scenario& out, QString* error) {
    QByteArray json;
    QString why;
    if (ReadFileBounded(path, kMaxScenarioBytes, &json, &why) != ReadOutcome::Read)
        return Fail(error, QStringLiteral("cannot read ") + why);
    if (!FromJson(json, out, error)) {
        // The file's path is put before FromJson's message, so the error names the file.
        if (error) *error = path + QStringLiteral(": ") + *error;
        return false;
    }
    return true;
}

Scenario Scenario::Demo() {
    Scenario s;
    AdapterScenario obd;  // the defaults: 0403:DCBA on COM1, voltages inside every band
    s.adapters.append(obd);
    // PID 0xDCB8 makes AnswersObd false, and COM3 puts this adapter on ttyUSB2.
    AdapterScenario plain;
    plain.com = 3;
    plain.pid = 0xDCB8;
    plain.serial = QStringLiteral("TL000003");
    s.adapters.append(plain);
    return s;
}

}  // namespace tl
