/*
 * Decodes N2 serial traffic into frames and gathers bus statistics. In Byte, '>' starts a request,
 * 'A' or 'N' starts a reply, hex digits follow and a CR ends the frame; any other byte collects
 * into a run of unrecognised bytes. EndFrame checks the finished frame's shape and checksum.
 * OnRequest then records polls, retries and poll intervals and leaves the request pending, while
 * OnReply pairs a reply with that pending request if it comes within the reply time-out. Every
 * frame, unrecognised runs and line-error records included, goes to the sink when one is set.
 * Finish flushes what is left at the end.
 */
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
    // Callers pass only characters that IsHex accepts; anything else falls through to this
    // lower-case branch.
    return c - 'a' + 10;
}

int HexByte(const char* two) {
    return HexValue(two[0]) * 16 + HexValue(two[1]);
}

// Sum of the character codes of text, modulo 256.
int Sum(QByteArrayView text) {
    // The checksum is over the ASCII characters, not the decoded bytes: "050A" gives 48+53+48+65 =
    // 214 = 0xD6.
    unsigned sum = 0;
    for (const char c : text) sum += static_cast<unsigned char>(c);
    return static_cast<int>(sum & 0xFF);
}

// Caps cycleSamplesUs; once it is full, each new interval overwrites the oldest in ring order.
constexpr size_t kCycleSamples = 256;

// In milliseconds, of microseconds; v comes back reordered.
double MedianOf(std::vector<qint64>& v) {
    if (v.empty()) return 0.0;
    const size_t n = v.size();
    const auto upper = v.begin() + static_cast<std::ptrdiff_t>(n / 2);
    // nth_element puts the n/2-th smallest at upper with no larger value before it, so for even n
    // the lower middle is the maximum of the first half. For {4000,1000,3000,2000}, upper is 3000
    // and the value before it is 2000, giving 2.5 ms.
    std::nth_element(v.begin(), upper, v.end());
    const double mid = n % 2 ? double(*upper)
                             : (double(*std::max_element(v.begin(), upper)) + double(*upper)) / 2.0;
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
    // Reached only for a value outside the enumerators.
    return "unrecognised";
}

// --- Latencies -----------------------------------------------------------------------------

void LatencyHistogram::Add(qint64 us) {
    us = std::max<qint64>(us, 0);
    // Bin i holds latencies from i ms up to just under i+1 ms, so 20400 µs goes in bin 20.
    const size_t bin = static_cast<size_t>(us / 1000);
    // A reply counts only within the time-out, so the bins stay few.
    if (bin >= bins_.size()) bins_.resize(bin + 1, 0);
    ++bins_[bin];
    // The first sample sets both the minimum and the maximum.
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
    // The bins add up to count_, so the loop returns first; this is a fallback.
    return MaxMs();
}

double BusStats::PollCycleMs() const {
    // Works on a copy because MedianOf reorders its argument and this method is const.
    std::vector<qint64> samples = cycleSamplesUs;
    return MedianOf(samples);
}

// --- Decoder -------------------------------------------------------------------------------

Decoder::Decoder(int replyTimeoutMs) : replyTimeoutMs_(std::max(replyTimeoutMs, 1)) {}

// Every byte of one call carries the same timeUs. Inside a frame, a run of hex digits is stored
// directly; room allows a Nak its lead and two digits, and any other frame all but one place,
// which is kept for the CR. The byte that stops the run goes through Byte, which ends the frame or
// abandons it. Skipping Byte for the digits changes nothing, because Byte checks the time-out only
// when Idle.
void Decoder::Feed(const char* data, qsizetype size, qint64 timeUs) {
    const char* const end = data + size;
    while (data < end) {
        if (state_ != State::Idle) {
            // Inside a frame its digits go in as a run, as Byte would take them one by one.
            const int room = partial_[0] == 'N' ? 3 : kMaxFrame - 1;
            const int before = partialSize_;
            while (data < end && partialSize_ < room && IsHex(*data))
                partial_[partialSize_++] = *data++;
            if (partialSize_ != before) partialEndUs_ = timeUs;
            // All bytes were used up; the frame carries on in the next call.
            if (data == end) break;
        }
        Byte(*data++, timeUs);
    }
}

void Decoder::AdvanceTo(qint64 timeUs) {
    // Lets the caller time out a pending request while no bytes arrive; without it, a silent
    // device would be counted only when the next byte came in.
    TimeOutPending(timeUs, false);
}

void Decoder::AddUartErrors(quint32 count, qint64 timeUs) {
    if (count == 0) return;
    // The junk is flushed first so frames go out in time order. The line-error frame carries no
    // raw bytes.
    FlushUnrecognised();
    stats_.uartErrors += count;
    Frame f;
    f.kind = FrameKind::UartError;
    f.startUs = f.endUs = timeUs;
    f.uartErrors = count;
    Emit(f);
}

void Decoder::Finish(qint64 timeUs) {
    // An unfinished frame turns into unrecognised bytes and is flushed. The pending request then
    // times out only if timeUs is past its time-out.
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
                // 'A' and 'N' share the Reply state; EndFrame tells them apart by partial_[0].
                state_ = c == '>' ? State::Request : State::Reply;
                partial_[0] = c;
                partialSize_ = 1;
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
                // The CR is kept in raw; EndFrame's n = size - 2 leaves out both the lead and the
                // CR.
                partial_[partialSize_++] = c;
                EndFrame(timeUs);
                return;
            }
            // The reply's lead character and its count of digits decide early where they can;
            // the room left keeps one place for the CR.
            if (IsHex(c) && partialSize_ + 2 <= kMaxFrame &&
                !(partial_[0] == 'N' && partialSize_ >= 3)) {
                partial_[partialSize_++] = c;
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
    // The partial joins the junk without a flush, so any unrecognised bytes that follow join the
    // same run.
    if (junk_.isEmpty()) junkStartUs_ = partialStartUs_;
    junk_.append(partial_, partialSize_);
    partialSize_ = 0;
    junkEndUs_ = std::max(junkEndUs_, partialEndUs_);
}

void Decoder::EndFrame(qint64 timeUs) {
    state_ = State::Idle;
    const char* raw = partial_;
    const int size = partialSize_;
    partialSize_ = 0;
    Frame f;
    f.startUs = partialStartUs_;
    f.endUs = timeUs;
    const char* digits = raw + 1;  // without lead and CR
    // n counts only the digits between the lead character and the CR.
    const int n = size - 2;
    QByteArrayView text;
    bool ok = false;
    if (raw[0] == '>') {
        // Address, at least one command digit, checksum.
        if (n >= 5) {
            const int address = HexByte(digits);
            // Addresses outside 1..253 make the frame unrecognised, which keeps last_ indexing in
            // range.
            if (address >= 1 && address <= 253) {
                f.kind = FrameKind::Request;
                f.address = address;
                text = QByteArrayView(digits + 2, n - 4);
                f.checksumGood = Sum(QByteArrayView(digits, n - 2)) == HexByte(digits + n - 2);
                ok = true;
            }
        }
    } else if (raw[0] == 'A') {
        // "A\r" is a bare ack. With 1 or 2 digits the frame is unrecognised. AckData needs at
        // least one data digit, and its checksum covers the data alone.
        if (n == 0) {
            f.kind = FrameKind::Ack;
            ok = true;
        } else if (n >= 3) {
            f.kind = FrameKind::AckData;
            text = QByteArrayView(digits, n - 2);
            f.checksumGood = Sum(text) == HexByte(digits + n - 2);
            ok = true;
        }
    } else if (raw[0] == 'N' && n == 2) {
        f.kind = FrameKind::Nak;
        text = QByteArrayView(digits, 2);
        ok = true;
    }
    if (!ok) {
        // Unrecognised adds the whole frame to the junk and flushes it at once.
        Unrecognised(raw, size, f.startUs, f.endUs);
        return;
    }
    // The bytes are copied out only for whoever takes the frames (the monitor, a capture).
    if (sink_) {
        f.raw = QByteArray(raw, size);
        f.text = text.toByteArray();
    }
    if (f.kind == FrameKind::Request)
        OnRequest(f, text);
    else
        OnReply(f, QByteArrayView(raw, size), text);
}

bool Decoder::CadencesInterleave(qint64 intervalUs) {
    std::vector<qint64>& samples = stats_.cycleSamplesUs;
    // Interleaving is tested only once at least four samples exist. The result is true when the
    // interval is under half the median cycle: with a median of 2 s, a 0.8 s interval counts.
    if (samples.size() < 4) return false;
    // No sample is longer than the longest ever seen, so neither is their median: most
    // intervals are ruled out without finding it.
    if (intervalUs * 2 >= longestCycleUs_) return false;
    // The samples are copied into scratch_ because MedianOf reorders them.
    scratch_.assign(samples.begin(), samples.end());
    return double(intervalUs) < MedianOf(scratch_) * 1000.0 / 2.0;
}

void Decoder::OnRequest(Frame& f, QByteArrayView text) {
    ++stats_.frames;
    ++stats_.requests;
    if (!f.checksumGood) {
        // Its address cannot be trusted: it counts for the bus only, and no reply is paired
        // with it.
        ++stats_.checksumErrors;
        // The frame is emitted with address -1 and never becomes pending; a request already
        // pending stays pending.
        f.address = -1;
        Emit(f);
        return;
    }
    // A new request ends the wait for the previous one and counts it as a time-out. With a 100 ms
    // time-out, a request that starts within 50000 µs of the previous one's end flags a second
    // controller.
    if (pending_) {
        // Nobody waits for a reply less than half its time-out: another controller spoke while
        // this request waited.
        if (f.startUs - pendingEndUs_ < qint64(replyTimeoutMs_) * 500)
            stats_.secondController = true;
        TimeOutPending(f.startUs, true);
    }
    // The address's entry is created on its first valid poll.
    AddressStats& a = stats_.addresses[f.address];
    a.address = f.address;
    ++a.polls;
    Last& last = last_[static_cast<size_t>(f.address)];
    // A retry follows its unanswered request within two time-outs; the same request a whole
    // cycle later is the next poll of a device that stays silent.
    f.retry = last.heard && !last.answered && QByteArrayView(last.text) == text &&
              f.startUs - last.endUs <= qint64(replyTimeoutMs_) * 2000;
    // A retry adds no poll interval and does not move lastPollUs, so intervals run from first
    // attempt to first attempt.
    if (f.retry) {
        ++a.retries;
    } else {
        if (a.lastPollUs >= 0) {
            const qint64 interval = f.startUs - a.lastPollUs;
            // Two cadences interleave: the address comes round again in well under the cycle
            // seen so far.
            if (CadencesInterleave(interval)) stats_.secondController = true;
            a.intervalSumUs += interval;
            ++a.intervals;
            std::vector<qint64>& samples = stats_.cycleSamplesUs;
            if (samples.size() < kCycleSamples)
                samples.push_back(interval);
            else
                samples[nextCycleSample_++ % kCycleSamples] = interval;
            longestCycleUs_ = std::max(longestCycleUs_, interval);
        }
        a.lastPollUs = f.startUs;
    }
    a.lastHeardUs = f.endUs;
    // The text is copied only when it has changed.
    if (QByteArrayView(last.text) != text) last.text = text.toByteArray();
    last.heard = true;
    last.answered = false;
    last.endUs = f.endUs;
    if (stats_.firstPollUs < 0) stats_.firstPollUs = f.endUs;
    pending_ = true;
    pendingStats_ = &a;
    pendingEndUs_ = f.endUs;
    Emit(f);
}

void Decoder::OnReply(Frame& f, QByteArrayView raw, QByteArrayView text) {
    // A reply with nothing pending, or one that comes after the time-out, first times the request
    // out; its bytes then become unrecognised and are not counted in frames.
    if (!pending_ || f.startUs - pendingEndUs_ > qint64(replyTimeoutMs_) * 1000) {
        // A reply that belongs to no request (or came after its time-out): not guessed at.
        TimeOutPending(f.startUs, false);
        Unrecognised(raw.data(), raw.size(), f.startUs, f.endUs);
        return;
    }
    pending_ = false;
    ++stats_.frames;
    ++stats_.replies;
    AddressStats& a = *pendingStats_;
    f.address = a.address;
    // Latency runs from the end of the request to the start of the reply.
    f.latencyUs = std::max<qint64>(f.startUs - pendingEndUs_, 0);
    a.lastHeardUs = f.endUs;
    // A reply with a bad checksum still ends the wait, but it does not mark the request answered,
    // so a repeat of that request counts as a retry. Its latency is not recorded.
    if (!f.checksumGood) {
        ++stats_.checksumErrors;
        ++a.badReplies;
    } else {
        last_[static_cast<size_t>(a.address)].answered = true;
        a.latency.Add(f.latencyUs);
        if (f.kind == FrameKind::Nak) {
            ++a.naks;
            // Codes are upper-cased, so "0a" and "0A" count together.
            ++a.nakCodes[text.toByteArray().toUpper()];
        } else {
            ++a.acks;
        }
    }
    Emit(f);
}

void Decoder::TimeOutPending(qint64 nowUs, bool force) {
    if (!pending_) return;
    // Exactly the time-out still counts as in time: with 100 ms, a reply at 100000 µs is in time
    // and one at 100001 µs is not.
    if (!force && nowUs - pendingEndUs_ <= qint64(replyTimeoutMs_) * 1000) return;
    pending_ = false;
    ++pendingStats_->timeouts;
}

void Decoder::Unrecognised(const char* bytes, qsizetype size, qint64 startUs, qint64 endUs) {
    if (junk_.isEmpty()) junkStartUs_ = startUs;
    junk_.append(bytes, size);
    // The flush ends the run, so a malformed frame is never merged with the bytes that follow it.
    junkEndUs_ = std::max(junkEndUs_, endUs);
    FlushUnrecognised();
}

void Decoder::FlushUnrecognised() {
    if (junk_.isEmpty()) return;
    Frame f;
    f.kind = FrameKind::Unrecognised;
    f.startUs = junkStartUs_;
    // Keeps endUs from falling before startUs.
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
    // A bad checksum is the good one plus one: "050A" becomes "050AD6" when good and "050AD7" when
    // bad.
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
    // Nothing heard at all gives an empty list; bytes without a single frame are reported as
    // traffic that is not N2.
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
            // Replies with bad checksums add neither acks nor naks, so an address whose every
            // reply failed its checksum is listed as silent. An address can appear both as
            // answering and as answering with an error.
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
    // Nothing heard gives an empty object. The ms lambda rounds to three decimals, so 20.4567
    // becomes 20.457. latency_ms is null when an address has no good reply, and first_poll_ms is
    // null before any valid poll.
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
