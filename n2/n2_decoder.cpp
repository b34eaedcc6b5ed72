#include "n2/n2_decoder.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace tl::n2 {

namespace {

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return c - 'a' + 10;
}

int HexByte(const char* two) {
    return HexValue(two[0]) * 16 + HexValue(two[1]);
}

// Sum of the character codes of text, modulo 256.
int Sum(const QByteArray& text) {
    unsigned sum = 0;
    for (const char c : text) sum += static_cast<unsigned char>(c);
    return static_cast<int>(sum & 0xFF);
}

constexpr size_t kCycleSamples = 256;

double MedianOf(std::vector<qint64> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double mid = n % 2 ? double(v[n / 2]) : (double(v[n / 2 - 1]) + double(v[n / 2])) / 2.0;
    return mid / 1000.0;
}

QString Seconds(double ms) {
    return QString::number(ms / 1000.0, 'f', 1) + QStringLiteral(" s");
}

}  // namespace

const char* FrameKindName(FrameKind kind) {
    switch (kind) {
        case FrameKind::Request:
            return "request";
        case FrameKind::Ack:
            return "ack";
        case FrameKind::AckData:
            return "ack_data";
        case FrameKind::Nak:
            return "nak";
        case FrameKind::Unrecognised:
            return "unrecognised";
        case FrameKind::UartError:
            return "uart_error";
    }
    return "unrecognised";
}

// --- Latencies -----------------------------------------------------------------------------

void LatencyHistogram::Add(qint64 us) {
    us = std::max<qint64>(us, 0);
    const size_t bin = static_cast<size_t>(us / 1000);
    // A reply counts only within the time-out, so the bins stay few.
    if (bin >= bins_.size()) bins_.resize(bin + 1, 0);
    ++bins_[bin];
    minUs_ = count_ ? std::min(minUs_, us) : us;
    maxUs_ = count_ ? std::max(maxUs_, us) : us;
    ++count_;
}

double LatencyHistogram::MinMs() const {
    return count_ ? double(minUs_) / 1000.0 : 0.0;
}

double LatencyHistogram::MaxMs() const {
    return count_ ? double(maxUs_) / 1000.0 : 0.0;
}

double LatencyHistogram::MedianMs() const {
    if (!count_) return 0.0;
    // The lower median, to the millisecond; the exact extremes bound it.
    const quint64 want = (count_ + 1) / 2;
    quint64 seen = 0;
    for (size_t i = 0; i < bins_.size(); ++i) {
        seen += bins_[i];
        if (seen >= want)
            return std::clamp(double(i), double(minUs_) / 1000.0, double(maxUs_) / 1000.0);
    }
    return MaxMs();
}

double BusStats::PollCycleMs() const {
    return MedianOf(cycleSamplesUs);
}

// --- Decoder -------------------------------------------------------------------------------

Decoder::Decoder(int replyTimeoutMs) : replyTimeoutMs_(std::max(replyTimeoutMs, 1)) {}

void Decoder::Feed(const char* data, qsizetype size, qint64 timeUs) {
    for (qsizetype i = 0; i < size; ++i) Byte(data[i], timeUs);
}

void Decoder::AdvanceTo(qint64 timeUs) {
    TimeOutPending(timeUs, false);
}

void Decoder::AddUartErrors(quint32 count, qint64 timeUs) {
    if (count == 0) return;
    FlushUnrecognised();
    stats_.uartErrors += count;
    Frame f;
    f.kind = FrameKind::UartError;
    f.startUs = f.endUs = timeUs;
    f.uartErrors = count;
    Emit(f);
}

void Decoder::Finish(qint64 timeUs) {
    if (state_ != State::Idle) AbandonPartial();
    FlushUnrecognised();
    TimeOutPending(timeUs, false);
}

void Decoder::Byte(char c, qint64 timeUs) {
    // A reply must start within the time-out; once that has passed the request went unanswered.
    if (state_ == State::Idle) TimeOutPending(timeUs, false);
    switch (state_) {
        case State::Idle:
            if (c == '>' || c == 'A' || c == 'N') {
                FlushUnrecognised();
                state_ = c == '>' ? State::Request : State::Reply;
                partial_ = QByteArray(1, c);
                partialStartUs_ = partialEndUs_ = timeUs;
                return;
            }
            if (junk_.isEmpty()) junkStartUs_ = timeUs;
            junk_.append(c);
            junkEndUs_ = timeUs;
            // A CR ends a run, so line noise comes out in pieces rather than one endless run.
            if (c == '\r' || junk_.size() >= kMaxFrame) FlushUnrecognised();
            return;
        case State::Request:
        case State::Reply:
            if (c == '\r') {
                partial_.append(c);
                EndFrame(timeUs);
                return;
            }
            // The reply's lead character and its count of digits decide early where they can.
            if (IsHex(c) && partial_.size() + 2 <= kMaxFrame &&
                !(partial_.at(0) == 'N' && partial_.size() >= 3)) {
                partial_.append(c);
                partialEndUs_ = timeUs;
                return;
            }
            // No frame after all: what came so far is unrecognised, and this byte starts afresh.
            AbandonPartial();
            Byte(c, timeUs);
            return;
    }
}

void Decoder::AbandonPartial() {
    state_ = State::Idle;
    const QByteArray bytes = partial_;
    partial_.clear();
    if (junk_.isEmpty()) junkStartUs_ = partialStartUs_;
    junk_.append(bytes);
    junkEndUs_ = std::max(junkEndUs_, partialEndUs_);
}

void Decoder::EndFrame(qint64 timeUs) {
    const QByteArray raw = partial_;
    partial_.clear();
    state_ = State::Idle;
    Frame f;
    f.startUs = partialStartUs_;
    f.endUs = timeUs;
    f.raw = raw;
    const QByteArray digits = raw.mid(1, raw.size() - 2);  // without lead and CR
    const qsizetype n = digits.size();
    const char lead = raw.at(0);
    bool ok = false;
    if (lead == '>') {
        // Address, at least one command digit, checksum.
        if (n >= 5) {
            const int address = HexByte(digits.constData());
            if (address >= 1 && address <= 253) {
                f.kind = FrameKind::Request;
                f.address = address;
                f.text = digits.mid(2, n - 4);
                f.checksumGood = Sum(digits.left(n - 2)) == HexByte(digits.constData() + n - 2);
                ok = true;
            }
        }
    } else if (lead == 'A') {
        if (n == 0) {
            f.kind = FrameKind::Ack;
            ok = true;
        } else if (n >= 3) {
            f.kind = FrameKind::AckData;
            f.text = digits.left(n - 2);
            f.checksumGood = Sum(f.text) == HexByte(digits.constData() + n - 2);
            ok = true;
        }
    } else if (lead == 'N' && n == 2) {
        f.kind = FrameKind::Nak;
        f.text = digits;
        ok = true;
    }
    if (!ok) {
        Unrecognised(raw, f.startUs, f.endUs);
        return;
    }
    if (f.kind == FrameKind::Request)
        OnRequest(f);
    else
        OnReply(f);
}

void Decoder::OnRequest(Frame& f) {
    ++stats_.frames;
    ++stats_.requests;
    if (!f.checksumGood) {
        // Its address cannot be trusted: it counts for the bus only, and no reply is paired
        // with it.
        ++stats_.checksumErrors;
        f.address = -1;
        Emit(f);
        return;
    }
    if (pending_) {
        // Nobody waits for a reply less than half its time-out: another controller spoke while
        // this request waited.
        if (f.startUs - pendingEndUs_ < qint64(replyTimeoutMs_) * 500)
            stats_.secondController = true;
        TimeOutPending(f.startUs, true);
    }
    AddressStats& a = stats_.addresses[f.address];
    a.address = f.address;
    ++a.polls;
    auto last = last_.find(f.address);
    // A retry follows its unanswered request within two time-outs; the same request a whole
    // cycle later is the next poll of a device that stays silent.
    f.retry = last != last_.end() && !last->second.answered && last->second.text == f.text &&
              f.startUs - last->second.endUs <= qint64(replyTimeoutMs_) * 2000;
    if (f.retry) {
        ++a.retries;
    } else {
        if (a.lastPollUs >= 0) {
            const qint64 interval = f.startUs - a.lastPollUs;
            // Two cadences interleave: the address comes round again in well under the cycle
            // seen so far.
            if (stats_.cycleSamplesUs.size() >= 4 &&
                double(interval) < stats_.PollCycleMs() * 1000.0 / 2.0)
                stats_.secondController = true;
            a.intervalSumUs += interval;
            ++a.intervals;
            if (stats_.cycleSamplesUs.size() >= kCycleSamples)
                stats_.cycleSamplesUs.erase(stats_.cycleSamplesUs.begin());
            stats_.cycleSamplesUs.push_back(interval);
        }
        a.lastPollUs = f.startUs;
    }
    a.lastHeardUs = f.endUs;
    last_[f.address] = Last{f.text, false, f.endUs};
    if (stats_.firstPollUs < 0) stats_.firstPollUs = f.endUs;
    pending_ = true;
    pendingAddress_ = f.address;
    pendingText_ = f.text;
    pendingEndUs_ = f.endUs;
    Emit(f);
}

void Decoder::OnReply(Frame& f) {
    if (!pending_ || f.startUs - pendingEndUs_ > qint64(replyTimeoutMs_) * 1000) {
        // A reply that belongs to no request (or came after its time-out): not guessed at.
        TimeOutPending(f.startUs, false);
        Unrecognised(f.raw, f.startUs, f.endUs);
        return;
    }
    pending_ = false;
    ++stats_.frames;
    ++stats_.replies;
    f.address = pendingAddress_;
    f.latencyUs = std::max<qint64>(f.startUs - pendingEndUs_, 0);
    AddressStats& a = stats_.addresses[f.address];
    a.lastHeardUs = f.endUs;
    if (!f.checksumGood) {
        ++stats_.checksumErrors;
        ++a.badReplies;
    } else {
        last_[f.address].answered = true;
        a.latency.Add(f.latencyUs);
        if (f.kind == FrameKind::Nak) {
            ++a.naks;
            ++a.nakCodes[f.text.toUpper()];
        } else {
            ++a.acks;
        }
    }
    Emit(f);
}

void Decoder::TimeOutPending(qint64 nowUs, bool force) {
    if (!pending_) return;
    if (!force && nowUs - pendingEndUs_ <= qint64(replyTimeoutMs_) * 1000) return;
    pending_ = false;
    ++stats_.addresses[pendingAddress_].timeouts;
}

void Decoder::Unrecognised(const QByteArray& bytes, qint64 startUs, qint64 endUs) {
    if (junk_.isEmpty()) junkStartUs_ = startUs;
    junk_.append(bytes);
    junkEndUs_ = std::max(junkEndUs_, endUs);
    FlushUnrecognised();
}

void Decoder::FlushUnrecognised() {
    if (junk_.isEmpty()) return;
    Frame f;
    f.kind = FrameKind::Unrecognised;
    f.startUs = junkStartUs_;
    f.endUs = std::max(junkEndUs_, junkStartUs_);
    f.raw = junk_;
    junk_.clear();
    stats_.unrecognisedBytes += static_cast<quint64>(f.raw.size());
    ++stats_.unrecognisedRuns;
    Emit(f);
}

void Decoder::Emit(const Frame& f) {
    if (sink_) sink_(f);
}

// --- Frames --------------------------------------------------------------------------------

namespace {
QByteArray WithChecksum(const QByteArray& text, bool good) {
    const int sum = (Sum(text) + (good ? 0 : 1)) & 0xFF;
    return text + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper();
}
}  // namespace

QByteArray MakeRequest(int address, const QByteArray& command, bool goodChecksum) {
    const QByteArray text =
        QByteArray::number(address & 0xFF, 16).rightJustified(2, '0').toUpper() + command;
    return '>' + WithChecksum(text, goodChecksum) + '\r';
}

QByteArray MakeAck() {
    return QByteArrayLiteral("A\r");
}

QByteArray MakeAckData(const QByteArray& data, bool goodChecksum) {
    return 'A' + WithChecksum(data, goodChecksum) + '\r';
}

QByteArray MakeNak(const QByteArray& code) {
    return 'N' + code + '\r';
}

// --- Summary -------------------------------------------------------------------------------

QStringList SummaryLines(const BusStats& s, const QString& comLabel) {
    QStringList lines;
    if (s.frames == 0 && s.unrecognisedBytes == 0 && s.uartErrors == 0) return lines;
    if (s.frames == 0) {
        lines << QStringLiteral("The traffic on COM ") + comLabel +
                     QStringLiteral(" is not N2 framing");
    } else {
        QString polled =
            QStringLiteral("N2 devices polled: ") + QString::number(s.addresses.size());
        if (s.PollCycleMs() > 0) polled += QStringLiteral(", every ") + Seconds(s.PollCycleMs());
        lines << polled;
        QStringList answering, errors, silent;
        for (const auto& [address, a] : s.addresses) {
            if (a.acks) answering << QString::number(address);
            if (a.naks) {
                QStringList codes;
                for (const auto& [code, n] : a.nakCodes) codes << QString::fromLatin1(code);
                errors << QString::number(address) + QStringLiteral(" (") +
                              codes.join(QStringLiteral(", ")) + QLatin1Char(')');
            }
            if (!a.acks && !a.naks && a.polls) silent << QString::number(address);
        }
        const QString sep = QStringLiteral(", ");
        if (!answering.isEmpty()) lines << QStringLiteral("Answering: ") + answering.join(sep);
        if (!errors.isEmpty())
            lines << QStringLiteral("Answering with an error: ") + errors.join(sep);
        if (!silent.isEmpty()) lines << QStringLiteral("Silent: ") + silent.join(sep);
        if (s.checksumErrors)
            lines << QStringLiteral("Checksum errors: ") + QString::number(s.checksumErrors);
        if (s.firstPollUs >= 0)
            lines << QStringLiteral("First valid poll heard after ") +
                         Seconds(double(s.firstPollUs) / 1000.0);
    }
    if (s.uartErrors) lines << QStringLiteral("Line errors: ") + QString::number(s.uartErrors);
    if (s.secondController) lines << QStringLiteral("A second controller may be polling");
    return lines;
}

QJsonObject StatsToJson(const BusStats& s) {
    if (s.frames == 0 && s.unrecognisedBytes == 0 && s.uartErrors == 0) return {};
    // Milliseconds to the microsecond, so the file reads as the decoder measured.
    auto ms = [](double v) { return std::round(v * 1000.0) / 1000.0; };
    QJsonArray addresses;
    for (const auto& [address, a] : s.addresses) {
        QJsonArray codes;
        for (const auto& [code, n] : a.nakCodes) codes.append(QString::fromLatin1(code));
        addresses.append(QJsonObject{
            {QStringLiteral("address"), address},
            {QStringLiteral("polls"), qint64(a.polls)},
            {QStringLiteral("acks"), qint64(a.acks)},
            {QStringLiteral("naks"), qint64(a.naks)},
            {QStringLiteral("nak_codes"), codes},
            {QStringLiteral("timeouts"), qint64(a.timeouts)},
            {QStringLiteral("retries"), qint64(a.retries)},
            {QStringLiteral("latency_ms"),
             a.latency.Count()
                 ? QJsonValue(QJsonObject{{QStringLiteral("min"), ms(a.latency.MinMs())},
                                          {QStringLiteral("median"), ms(a.latency.MedianMs())},
                                          {QStringLiteral("max"), ms(a.latency.MaxMs())}})
                 : QJsonValue()},
        });
    }
    return {
        {QStringLiteral("frames"), qint64(s.frames)},
        {QStringLiteral("first_poll_ms"),
         s.firstPollUs >= 0 ? QJsonValue(ms(double(s.firstPollUs) / 1000.0)) : QJsonValue()},
        {QStringLiteral("checksum_errors"), qint64(s.checksumErrors)},
        {QStringLiteral("unrecognised_bytes"), qint64(s.unrecognisedBytes)},
        {QStringLiteral("uart_errors"), qint64(s.uartErrors)},
        {QStringLiteral("poll_cycle_ms"), ms(s.PollCycleMs())},
        {QStringLiteral("second_controller"), s.secondController},
        {QStringLiteral("addresses"), addresses},
    };
}

}  // namespace tl::n2
