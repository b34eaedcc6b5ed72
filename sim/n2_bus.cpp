/*
 * Reads the n2_bus part of a scenario from JSON and produces the bus traffic it describes.
 * FromJson checks each field into a fresh scenario and copies it out only when every check passed,
 * so a failure leaves the caller's value as it was. N2BusTraffic runs one or two polling
 * controllers. Each Exchange schedules a request, and the device's reply, at the moment its last
 * byte arrives. Due then releases every scheduled frame whose time has come, in time order, and
 * adds noise bytes at the configured rate.
 */
#include "sim/n2_bus.h"

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>

#include "n2/n2_decoder.h"
#include "sim/scenario_fields.h"

namespace tl {

namespace {

bool Fail(QString* error, const QString& why) {
    if (error) *error = why;
    return false;
}

// An empty text passes here; HexText's minimum size is what rules it out.
bool IsHexText(const QByteArray& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
}

// An absent key leaves out unchanged and succeeds. A present key must be a string of minSize to
// maxSize hex digits, which is stored in upper case; a value that is not a string reads as empty
// and fails.
bool HexText(const QJsonObject& o, const char* key, QByteArray& out, int minSize, int maxSize,
             const QString& where, QString* error) {
    if (!o.contains(QLatin1String(key))) return true;
    const QJsonValue v = o.value(QLatin1String(key));
    const QByteArray text = v.toString().toLatin1();
    if (!v.isString() || text.size() < minSize || text.size() > maxSize || !IsHexText(text))
        return Fail(error, where + QStringLiteral("%1 must be %2 to %3 hex digits")
                                       .arg(QLatin1String(key))
                                       .arg(minSize)
                                       .arg(maxSize));
    out = text.toUpper();
    return true;
}

bool Device(const QJsonValue& value, N2DeviceScenario& d, const QString& where, QString* error) {
    if (!value.isObject()) return Fail(error, where + QStringLiteral("must be an object"));
    const QJsonObject o = value.toObject();
    // Without "answer", the device keeps the answer it was constructed with.
    if (o.contains("answer")) {
        const QString a = o.value("answer").toString();
        if (a == QLatin1String("ack"))
            d.answer = N2DeviceScenario::Answer::Ack;
        else if (a == QLatin1String("ack_data"))
            d.answer = N2DeviceScenario::Answer::AckData;
        else if (a == QLatin1String("nak"))
            d.answer = N2DeviceScenario::Answer::Nak;
        else if (a == QLatin1String("silent"))
            d.answer = N2DeviceScenario::Answer::Silent;
        else
            return Fail(error, where + QStringLiteral("answer is ack, ack_data, nak or silent"));
    }
    // The checks stop at the first failure, and its message starts with the device's own prefix.
    return HexText(o, "data", d.data, 1, 100, where, error) &&
           HexText(o, "nak_code", d.nakCode, 2, 2, where, error) &&
           IntegerField(o, "delay_ms", d.delayMs, 0, 60000, where, error) &&
           IntegerField(o, "bad_checksum_every", d.badChecksumEvery, 0, 1000000, where, error);
}

}  // namespace

bool N2BusScenario::FromJson(const QJsonValue& value, N2BusScenario& out, const QString& where,
                             QString* error) {
    const QString here = where + QStringLiteral("n2_bus: ");
    if (!value.isObject()) return Fail(error, here + QStringLiteral("must be an object"));
    const QJsonObject o = value.toObject();
    N2BusScenario s;
    if (o.contains("poll")) {
        const QJsonValue v = o.value("poll");
        if (!v.isArray()) return Fail(error, here + QStringLiteral("poll must be a list"));
        for (const QJsonValue& a : v.toArray()) {
            int address = 0;
            // Duplicate addresses are kept, so the same address can be polled more than once per
            // round.
            if (!WholeNumber(a, 1, 253, address))
                return Fail(error, here + QStringLiteral("poll lists addresses from 1 to 253"));
            s.poll.append(address);
        }
    }
    if (!HexText(o, "command", s.command, 1, 100, here, error) ||
        !IntegerField(o, "poll_delay_ms", s.pollDelayMs, 0, 60000, here, error) ||
        !IntegerField(o, "reply_timeout_ms", s.replyTimeoutMs, 1, 60000, here, error) ||
        !IntegerField(o, "retries", s.retries, 0, 100, here, error) ||
        !IntegerField(o, "noise_bytes_per_second", s.noiseBytesPerSecond, 0, 100000, here, error))
        return false;
    if (o.contains("second_controller")) {
        if (!o.value("second_controller").isBool())
            return Fail(error, here + QStringLiteral("second_controller must be true or false"));
        s.secondController = o.value("second_controller").toBool();
    }
    if (o.contains("devices")) {
        if (!o.value("devices").isObject())
            return Fail(error, here + QStringLiteral("devices must be an object"));
        const QJsonObject devices = o.value("devices").toObject();
        for (auto it = devices.begin(); it != devices.end(); ++it) {
            bool ok = false;
            // Keys are read as integers, so "7" and "07" both name address 7, and the one iterated
            // later overwrites the other.
            const int address = it.key().toInt(&ok);
            if (!ok || address < 1 || address > 253)
                return Fail(error,
                            here + QStringLiteral("devices are named by addresses from 1 to 253"));
            N2DeviceScenario d;
            if (!Device(it.value(), d, here + it.key() + QStringLiteral(": "), error)) return false;
            s.devices[address] = d;
        }
    }
    out = s;
    return true;
}

N2BusTraffic::N2BusTraffic(const N2BusScenario& scenario) : scenario_(scenario) {
    Controller first;
    first.pollDelayMs = scenario_.pollDelayMs;
    controllers_.push_back(first);
    if (scenario_.secondController) {
        // Its own cadence, started half a poll in, so its polls drift through the first one's.
        Controller second;
        // For example, with pollDelayMs 100 the second controller waits 187 ms between polls,
        // sends first at 61 ms and starts halfway down the poll list.
        second.pollDelayMs = scenario_.pollDelayMs * 3 / 2 + 37;
        second.nextSendMs = scenario_.pollDelayMs / 2.0 + 11;
        second.at = static_cast<int>(scenario_.poll.size() / 2);
        controllers_.push_back(second);
    }
}

void N2BusTraffic::Schedule(double ms, const QByteArray& bytes) {
    // order_ breaks ties, so frames due in the same millisecond come out in the order they were
    // scheduled. upper_bound places the new event after its equals, which keeps events_ sorted.
    Event e{ms, order_++, bytes};
    auto at =
        std::upper_bound(events_.begin(), events_.end(), e, [](const Event& a, const Event& b) {
            return a.ms < b.ms || (a.ms == b.ms && a.order < b.order);
        });
    events_.insert(at, e);
}

void N2BusTraffic::Exchange(Controller& c) {
    // c.at walks the poll list round and round. Due calls this only when the list is not empty, so
    // the modulo never divides by zero.
    const int address = scenario_.poll.at(c.at % scenario_.poll.size());
    const QByteArray request = n2::MakeRequest(address, scenario_.command);
    // A frame reaches a listener whole when its last character has crossed the line.
    const double requestEnd = c.nextSendMs + request.size() * kCharMs;
    Schedule(requestEnd, request);
    const auto device = scenario_.devices.find(address);
    bool good = false;  // the controller has its answer and moves on
    // Without a usable reply, the controller waits the whole reply time-out after the request
    // ends.
    double done = requestEnd + scenario_.replyTimeoutMs;
    if (device != scenario_.devices.end() &&
        device->second.answer != N2DeviceScenario::Answer::Silent) {
        const N2DeviceScenario& d = device->second;
        QByteArray reply;
        bool spoilt = false;
        switch (d.answer) {
            case N2DeviceScenario::Answer::Ack:
                reply = n2::MakeAck();
                break;
            case N2DeviceScenario::Answer::AckData: {
                // answered_ counts the AckData replies sent to each address. With badChecksumEvery
                // 3, the 3rd, 6th and so on are spoilt and do not count as good.
                const int n = ++answered_[address];
                spoilt = d.badChecksumEvery > 0 && n % d.badChecksumEvery == 0;
                reply = n2::MakeAckData(d.data, !spoilt);
                break;
            }
            case N2DeviceScenario::Answer::Nak:
                reply = n2::MakeNak(d.nakCode);
                break;
            case N2DeviceScenario::Answer::Silent:
                break;
        }
        // The reply goes on the bus even when it comes after the time-out, so a late answer can
        // land among later frames.
        const double replyEnd = requestEnd + d.delayMs + reply.size() * kCharMs;
        Schedule(replyEnd, reply);
        // An answer after the time-out comes when the controller has stopped waiting.
        if (d.delayMs <= scenario_.replyTimeoutMs) {
            done = replyEnd;
            good = !spoilt;
        }
    }
    // A failed exchange repeats at the same address until attempt reaches retries. For example,
    // retries 2 gives three attempts in all before the controller moves on.
    c.nextSendMs = done + c.pollDelayMs;
    if (good || c.attempt >= scenario_.retries) {
        c.attempt = 0;
        ++c.at;
    } else {
        ++c.attempt;
    }
}

QByteArray N2BusTraffic::Due(qint64 nowMs) {
    if (!scenario_.poll.isEmpty())
        for (Controller& c : controllers_)
            while (c.nextSendMs <= double(nowMs)) Exchange(c);
    QByteArray out;
    while (!events_.empty() && events_.front().ms <= double(nowMs)) {
        out += events_.front().bytes;
        events_.pop_front();
    }
    // Noise between frames: bytes that begin no frame and end none.
    const qint64 noiseDue = qint64(scenario_.noiseBytesPerSecond) * nowMs / 1000;
    for (; noiseSent_ < noiseDue; ++noiseSent_) {
        char c;
        do {
            c = static_cast<char>(noise_() & 0xFF);
        } while (c == '>' || c == 'A' || c == 'N' || c == '\r');
        out += c;
    }
    return out;
}

}  // namespace tl
