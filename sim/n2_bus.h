#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <deque>
#include <map>
#include <random>
#include <vector>

namespace tl {

// A virtual N2 bus as a scenario's "n2_bus" object describes it: a supervisory controller polls
// addresses in turn and waits for each reply or its time-out, retrying a silent device; the
// devices answer as told. Every field may be left out:
//   "n2_bus": {"poll": [addresses], "command": "hex text", "poll_delay_ms": 100,
//              "reply_timeout_ms": 250, "retries": 3,
//              "devices": {"<address>": {"answer": "ack" | "ack_data" | "nak" | "silent",
//                                        "data": "hex", "nak_code": "03", "delay_ms": 20,
//                                        "bad_checksum_every": 0}},
//              "noise_bytes_per_second": 0, "second_controller": false}
// A polled address that "devices" does not name stays silent. An answer slower than the
// controller's time-out comes after the controller gave up on it. bad_checksum_every N spoils the
// checksum of every Nth answer with data (the other answers carry none); the controller takes a
// spoilt answer as none and retries. Noise is bytes that no frame begins with, sent between frames.
// second_controller adds a controller of its own, polling the same addresses at another cadence.
struct N2DeviceScenario {
    enum class Answer { Ack, AckData, Nak, Silent };
    Answer answer = Answer::Ack;
    QByteArray data = "00";
    QByteArray nakCode = "03";
    int delayMs = 20;
    int badChecksumEvery = 0;
};

struct N2BusScenario {
    QList<int> poll;
    QByteArray command = "0A";
    int pollDelayMs = 100;
    int replyTimeoutMs = 250;
    int retries = 3;
    std::map<int, N2DeviceScenario> devices;
    int noiseBytesPerSecond = 0;
    bool secondController = false;

    // Reads the "n2_bus" value. False with *error (after where) when a field is out of range.
    static bool FromJson(const QJsonValue& value, N2BusScenario& out, const QString& where,
                         QString* error);
};

// The bytes such a bus puts on the line, by time. Pure: the caller's clock says how far the bus
// has got; deterministic for one scenario.
class N2BusTraffic {
  public:
    explicit N2BusTraffic(const N2BusScenario& scenario);
    // Everything the line carried up to nowMs (milliseconds since the bus started), in order.
    QByteArray Due(qint64 nowMs);
    // Milliseconds one character takes at 9600 baud, 8N1.
    static constexpr double kCharMs = 10.0 * 1000.0 / 9600.0;

  private:
    struct Controller {
        double nextSendMs = 0;
        int at = 0;       // position in the poll list
        int attempt = 0;  // retries of the current address so far
        int pollDelayMs = 100;
    };
    struct Event {
        double ms;
        quint64 order;
        QByteArray bytes;
    };
    void Exchange(Controller& c);
    void Schedule(double ms, const QByteArray& bytes);

    N2BusScenario scenario_;
    std::vector<Controller> controllers_;
    std::deque<Event> events_;  // by time
    quint64 order_ = 0;
    std::map<int, int> answered_;  // per address: answers with data so far
    qint64 noiseSent_ = 0;
    std::minstd_rand noise_{20230};
};

}  // namespace tl
