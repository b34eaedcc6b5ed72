#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <array>
#include <functional>
#include <map>
#include <vector>

namespace tl::n2 {

// The N2 framing, as heard from the bus (9600 baud, 8N1, half duplex, one controller):
//   request  ">" address(2 hex) command+data(hex) checksum(2 hex) CR
//   replies  "A" CR | "A" data(hex) checksum(2 hex) CR | "N" code(2 hex) CR
// A checksum is the sum of the character codes between the lead character and the checksum,
// modulo 256. Addresses 1 to 253; 0, 254 and 255 are reserved. Anything that does not fit is kept
// as unrecognised bytes: nothing is guessed.

enum class FrameKind {
    Request,
    Ack,           // "A" CR
    AckData,       // "A" data checksum CR
    Nak,           // "N" code CR
    Unrecognised,  // bytes that are no frame, or a reply that belongs to no request
    UartError,     // the line reported framing, parity, overrun or break errors (no bytes)
};

const char* FrameKindName(FrameKind kind);

struct Frame {
    FrameKind kind = FrameKind::Unrecognised;
    qint64 startUs = 0;  // arrival of the first byte (of the report, for UART errors)
    qint64 endUs = 0;    // arrival of the last byte
    QByteArray raw;      // the bytes as they came, CR included
    int address = -1;    // requests: theirs; paired replies: their request's
    QByteArray text;     // requests: command and data; AckData: data; Nak: the code
    bool checksumGood = true;
    bool retry = false;      // requests: the same request again without a good reply between
    qint64 latencyUs = -1;   // paired replies: from the request's end to the reply's start
    quint32 uartErrors = 0;  // UartError: how many the line reported

    bool IsReply() const {
        return kind == FrameKind::Ack || kind == FrameKind::AckData || kind == FrameKind::Nak;
    }
};

// Latencies kept at 1 ms resolution up to the reply time-out; min, median and max from them.
class LatencyHistogram {
  public:
    void Add(qint64 us);
    quint64 Count() const { return count_; }
    double MinMs() const;
    double MedianMs() const;
    double MaxMs() const;

  private:
    std::vector<quint32> bins_;  // per whole millisecond
    qint64 minUs_ = 0;
    qint64 maxUs_ = 0;
    quint64 count_ = 0;
};

struct AddressStats {
    int address = 0;
    quint64 polls = 0;  // requests with a good checksum, retries included
    quint64 retries = 0;
    quint64 acks = 0;  // with or without data
    quint64 naks = 0;
    std::map<QByteArray, quint64> nakCodes;
    quint64 timeouts = 0;    // requests that got no reply within the time-out
    quint64 badReplies = 0;  // replies whose checksum was wrong
    LatencyHistogram latency;
    qint64 lastPollUs = -1;    // start of the last request that was no retry
    qint64 intervalSumUs = 0;  // between requests that were no retry
    quint64 intervals = 0;
    qint64 lastHeardUs = -1;  // end of the last frame to or from the address

    double PollIntervalMs() const {
        return intervals ? double(intervalSumUs) / double(intervals) / 1000.0 : 0.0;
    }
};

struct BusStats {
    quint64 frames = 0;  // requests and replies, checksum good or bad
    quint64 requests = 0;
    quint64 replies = 0;
    quint64 checksumErrors = 0;
    quint64 unrecognisedBytes = 0;
    quint64 unrecognisedRuns = 0;  // Unrecognised frames handed out
    quint64 uartErrors = 0;
    qint64 firstPollUs = -1;  // end of the first request with a good checksum
    bool secondController = false;
    std::map<int, AddressStats> addresses;  // ascending address

    // The controller's cycle: the median time between two polls of one address that were no
    // retries; 0 until an address was polled twice.
    double PollCycleMs() const;
    std::vector<qint64> cycleSamplesUs;  // the last few hundred (in no order), for the median
};

// Bytes with their arrival times in, frames and statistics out. Pure: no I/O, no clock; times
// are microseconds on any one monotonic scale (the listener's start is a good zero).
class Decoder {
  public:
    explicit Decoder(int replyTimeoutMs = 250);
    // It points into its own statistics.
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Each frame once it is complete, in order.
    void SetSink(std::function<void(const Frame&)> sink) { sink_ = std::move(sink); }

    // Bytes that arrived at timeUs (all of them: a read's time).
    void Feed(const char* data, qsizetype size, qint64 timeUs);
    void Feed(const QByteArray& bytes, qint64 timeUs) {
        Feed(bytes.constData(), bytes.size(), timeUs);
    }
    // Time has passed without bytes: a request whose reply is now overdue counts as a time-out.
    void AdvanceTo(qint64 timeUs);
    // The line reported errors at timeUs.
    void AddUartErrors(quint32 count, qint64 timeUs);
    // Listening ends: an unfinished frame is kept as unrecognised bytes, an overdue request counts
    // as a time-out (a request still within its time-out is left open, neither way).
    void Finish(qint64 timeUs);

    const BusStats& Stats() const { return stats_; }
    int ReplyTimeoutMs() const { return replyTimeoutMs_; }

    // Longest frame accepted, CR included; longer ones are unrecognised.
    static constexpr int kMaxFrame = 128;

  private:
    enum class State { Idle, Request, Reply };
    void Byte(char c, qint64 timeUs);
    void EndFrame(qint64 timeUs);
    void AbandonPartial();
    void Unrecognised(const char* bytes, qsizetype size, qint64 startUs, qint64 endUs);
    void FlushUnrecognised();
    void Emit(const Frame& f);
    void OnRequest(Frame& f, QByteArrayView text);
    void OnReply(Frame& f, QByteArrayView raw, QByteArrayView text);
    void TimeOutPending(qint64 nowUs, bool force);
    bool CadencesInterleave(qint64 intervalUs);

    int replyTimeoutMs_;
    std::function<void(const Frame&)> sink_;
    BusStats stats_;

    // The frame being received, in place: a busy bus brings one every few milliseconds, and the
    // listening window wakes to a cold cache, so the usual path allocates nothing.
    State state_ = State::Idle;
    char partial_[kMaxFrame];
    int partialSize_ = 0;
    qint64 partialStartUs_ = 0;
    qint64 partialEndUs_ = 0;

    QByteArray junk_;  // unrecognised bytes not yet handed out
    qint64 junkStartUs_ = 0;
    qint64 junkEndUs_ = 0;

    // The request that waits for its reply.
    bool pending_ = false;
    AddressStats* pendingStats_ = nullptr;  // its address's (map nodes stay put)
    qint64 pendingEndUs_ = 0;
    // Per address: the last request, and whether a good reply followed it.
    struct Last {
        QByteArray text;  // kept while the controller repeats it
        bool heard = false;
        bool answered = true;
        qint64 endUs = 0;
    };
    std::array<Last, 256> last_;
    size_t nextCycleSample_ = 0;  // where the next one goes once the samples are full
    qint64 longestCycleUs_ = 0;   // of every sample so far: bounds the median from above
    std::vector<qint64> scratch_;
};

// Frames as a controller and its devices put them on the line (the simulator and tests build
// traffic with them). A spoilt checksum is one off the right one.
QByteArray MakeRequest(int address, const QByteArray& command, bool goodChecksum = true);
QByteArray MakeAck();
QByteArray MakeAckData(const QByteArray& data, bool goodChecksum = true);
QByteArray MakeNak(const QByteArray& code);

// Per-bus summary lines, as the results show them beneath a verdict ("N2 devices polled: 5,
// every 1.4 s", ...). comLabel names the port ("COM  1") for the line that says the traffic is
// not N2 framing. Empty when nothing at all was heard.
QStringList SummaryLines(const BusStats& stats, const QString& comLabel);

// The statistics as the results file holds them ("n2" of an adapter); addresses ascending.
// Empty when nothing at all was heard.
QJsonObject StatsToJson(const BusStats& stats);

}  // namespace tl::n2
