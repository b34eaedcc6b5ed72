// The N2 decoder: what it makes of bytes and their arrival times.
#include <gtest/gtest.h>

#include <QStringList>
#include <ostream>
#include <vector>

#include "n2/n2_decoder.h"

namespace {

using tl::n2::BusStats;
using tl::n2::Decoder;
using tl::n2::Frame;
using tl::n2::FrameKind;
using tl::n2::MakeAck;
using tl::n2::MakeAckData;
using tl::n2::MakeNak;
using tl::n2::MakeRequest;

// Bytes that arrive together, at a time in milliseconds.
struct Chunk {
    // Time in milliseconds; Decode multiplies it by 1000 because Feed and Finish take
    // microseconds.
    int ms;
    QByteArray bytes;
};

// One frame as a short text: kind, address, what it carries, and its flags.
QString Describe(const Frame& f) {
    // Starts with the kind's name. Unrecognised frames show their raw bytes percent-encoded, so CR
    // reads %0D and '>' reads %3E; UART errors show their count. Every other kind shows address,
    // carried text, " bad" for a failed checksum, " retry", and latency in whole milliseconds when
    // it is not negative (integer division, so 20999 µs prints 20ms).
    QString s = QString::fromLatin1(tl::n2::FrameKindName(f.kind));
    if (f.kind == FrameKind::Unrecognised)
        return s + QLatin1Char(' ') + QString::fromLatin1(f.raw.toPercentEncoding());
    if (f.kind == FrameKind::UartError) return s + QLatin1Char(' ') + QString::number(f.uartErrors);
    s += QLatin1Char(' ') + QString::number(f.address);
    if (!f.text.isEmpty()) s += QLatin1Char(' ') + QString::fromLatin1(f.text);
    if (!f.checksumGood) s += QStringLiteral(" bad");
    if (f.retry) s += QStringLiteral(" retry");
    if (f.latencyUs >= 0) s += QStringLiteral(" %1ms").arg(f.latencyUs / 1000);
    return s;
}

// Per address: polls/acks/naks/timeouts/retries.
QString Counts(const BusStats& s) {
    // One "address:polls/acks/naks/timeouts/retries" entry per address the stats hold, in the
    // map's order, space-separated; "5:1/1/0/0/0" is one poll of address 5 answered by one ack. An
    // empty string means no address was counted.
    QStringList out;
    for (const auto& [address, a] : s.addresses)
        out << QStringLiteral("%1:%2/%3/%4/%5/%6")
                   .arg(address)
                   .arg(a.polls)
                   .arg(a.acks)
                   .arg(a.naks)
                   .arg(a.timeouts)
                   .arg(a.retries);
    return out.join(QLatin1Char(' '));
}

// endMs is the time given to Finish, which closes a poll still waiting; in the silent-device row
// the last poll, at 1050 ms, times out because Finish comes at 1400. unrecognisedBytes counts
// every byte of every unrecognised frame: ">0", ">00A12\r", "N1\r", "A1\r" and ">FF0A11\r" give
// 2+7+3+3+8 = 23.
struct DecoderCase {
    const char* name;
    std::vector<Chunk> chunks;
    int endMs;
    QStringList frames;
    QString counts;  // per address, as Counts writes it
    quint64 checksumErrors;
    quint64 unrecognisedBytes;
    bool secondController;
};

// Test names show the row's name, not its bytes.
void PrintTo(const DecoderCase& c, std::ostream* os) {
    *os << c.name;
}

// Collects every frame the sink receives, feeds each chunk at its time and then calls Finish. The
// caller's decoder is passed in so its statistics can be checked afterwards.
std::vector<Frame> Decode(const std::vector<Chunk>& chunks, int endMs, Decoder& d) {
    std::vector<Frame> frames;
    d.SetSink([&frames](const Frame& f) { frames.push_back(f); });
    for (const Chunk& c : chunks) d.Feed(c.bytes, qint64(c.ms) * 1000);
    d.Finish(qint64(endMs) * 1000);
    return frames;
}

class Decoding : public ::testing::TestWithParam<DecoderCase> {};

// After comparing frames and counts, a second decoder with no sink is fed the same chunks: its
// statistics must match, so counting cannot depend on a sink being set.
TEST_P(Decoding, FramesAndCounts) {
    const DecoderCase& c = GetParam();
    Decoder d;
    QStringList got;
    for (const Frame& f : Decode(c.chunks, c.endMs, d)) got << Describe(f);
    EXPECT_EQ(got, c.frames);
    EXPECT_EQ(Counts(d.Stats()), c.counts);
    EXPECT_EQ(d.Stats().checksumErrors, c.checksumErrors);
    EXPECT_EQ(d.Stats().unrecognisedBytes, c.unrecognisedBytes);
    EXPECT_EQ(d.Stats().secondController, c.secondController);
    // The listening window takes no frames, only the statistics: they are the same.
    Decoder counting;
    for (const Chunk& chunk : c.chunks) counting.Feed(chunk.bytes, qint64(chunk.ms) * 1000);
    counting.Finish(qint64(c.endMs) * 1000);
    EXPECT_EQ(Counts(counting.Stats()), c.counts);
    EXPECT_EQ(counting.Stats().frames, d.Stats().frames);
    EXPECT_EQ(counting.Stats().checksumErrors, c.checksumErrors);
    EXPECT_EQ(counting.Stats().unrecognisedBytes, c.unrecognisedBytes);
    EXPECT_EQ(counting.Stats().secondController, c.secondController);
}

// The same bytes split at every position give the same frames and counts.
TEST_P(Decoding, AnySplitOfTheBytesGivesTheSameFrames) {
    const DecoderCase& c = GetParam();
    Decoder whole;
    QStringList expected;
    for (const Frame& f : Decode(c.chunks, c.endMs, whole)) expected << Describe(f);
    for (size_t k = 0; k < c.chunks.size(); ++k) {
        for (qsizetype at = 1; at < c.chunks[k].bytes.size(); ++at) {
            std::vector<Chunk> split = c.chunks;
            split[k].bytes = c.chunks[k].bytes.left(at);
            // The tail goes straight after the head, so the order and times of all other chunks
            // stay as they were.
            split.insert(split.begin() + static_cast<long>(k) + 1,
                         Chunk{c.chunks[k].ms, c.chunks[k].bytes.mid(at)});
            Decoder d;
            QStringList got;
            for (const Frame& f : Decode(split, c.endMs, d)) got << Describe(f);
            // ASSERT rather than EXPECT: the first split that differs ends the test, and the
            // message names that chunk and position.
            ASSERT_EQ(got, expected) << "chunk " << k << " split at " << at;
            ASSERT_EQ(Counts(d.Stats()), Counts(whole.Stats()));
        }
    }
}

// A poll of address 5 with the command "0A", shared by several rows.
const QByteArray kPoll = MakeRequest(5, "0A");

// The rows pin the reply window: an ack at 250 ms counts, but one at 300 ms is unrecognised and
// the poll is a time-out. A repeat of the same address and command after silence is a retry, while
// another command is not. A failed request checksum counts only for the bus (address -1, no
// address entry), leaving the next reply without a request. An ack_data with a bad checksum keeps
// its latency but is not counted as an ack. A second address polled inside the window times out
// the first poll and flags a second controller; after the window has passed, it does not.
INSTANTIATE_TEST_SUITE_P(
    Table, Decoding,
    ::testing::Values(
        DecoderCase{"GoodRequestAndAck",
                    {{0, kPoll}, {20, MakeAck()}},
                    500,
                    {"request 5 0A", "ack 5 20ms"},
                    "5:1/1/0/0/0",
                    0,
                    0,
                    false},
        DecoderCase{"BadRequestChecksumCountsForTheBusOnly",
                    {{0, MakeRequest(5, "0A", false)}, {20, MakeAck()}},
                    500,
                    {"request -1 0A bad", "unrecognised A%0D"},
                    "",
                    1,
                    2,
                    false},
        DecoderCase{
            "AckWithDataGoodAndBad",
            {{0, kPoll},
             {15, MakeAckData("1F2E")},
             {400, kPoll},
             {420, MakeAckData("1F2E", false)}},
            900,
            {"request 5 0A", "ack_data 5 1F2E 15ms", "request 5 0A", "ack_data 5 1F2E bad 20ms"},
            "5:2/1/0/0/0",
            1,
            0,
            false},
        DecoderCase{"NakWithItsCode",
                    {{0, MakeRequest(12, "0A")}, {30, MakeNak("07")}},
                    500,
                    {"request 12 0A", "nak 12 07 30ms"},
                    "12:1/0/1/0/0",
                    0,
                    0,
                    false},
        DecoderCase{
            "SilentDeviceRetriedThreeTimes",
            {{0, MakeRequest(30, "0A")},
             {350, MakeRequest(30, "0A")},
             {700, MakeRequest(30, "0A")},
             {1050, MakeRequest(30, "0A")}},
            1400,
            {"request 30 0A", "request 30 0A retry", "request 30 0A retry", "request 30 0A retry"},
            "30:4/0/0/4/3",
            0,
            0,
            false},
        DecoderCase{"AnotherCommandAfterSilenceIsNoRetry",
                    {{0, MakeRequest(30, "0A")}, {350, MakeRequest(30, "0B")}},
                    1000,
                    {"request 30 0A", "request 30 0B"},
                    "30:2/0/0/2/0",
                    0,
                    0,
                    false},
        DecoderCase{"ReplyAfterTheTimeOutIsUnrecognised",
                    {{0, kPoll}, {300, MakeAck()}},
                    600,
                    {"request 5 0A", "unrecognised A%0D"},
                    "5:1/0/0/1/0",
                    0,
                    2,
                    false},
        DecoderCase{"ReplyExactlyAtTheTimeOutStillCounts",
                    {{0, kPoll}, {250, MakeAck()}},
                    600,
                    {"request 5 0A", "ack 5 250ms"},
                    "5:1/1/0/0/0",
                    0,
                    0,
                    false},
        DecoderCase{"NoiseBetweenFrames",
                    {{0, "\x01\xff"}, {5, kPoll}, {10, "z\r"}, {25, MakeAck()}, {30, "~~"}},
                    600,
                    {"unrecognised %01%FF", "request 5 0A", "unrecognised z%0D", "ack 5 20ms",
                     "unrecognised ~~"},
                    "5:1/1/0/0/0",
                    0,
                    6,
                    false},
        DecoderCase{"BrokenFramesAreKeptRaw",
                    {{0, ">0"}, {1, ">00A12\r"}, {2, "N1\r"}, {3, "A1\r"}, {4, ">FF0A11\r"}},
                    600,
                    {"unrecognised %3E0", "unrecognised %3E00A12%0D", "unrecognised N1%0D",
                     "unrecognised A1%0D", "unrecognised %3EFF0A11%0D"},
                    "",
                    0,
                    23,
                    false},
        DecoderCase{"AReplyWithoutARequestIsUnrecognised",
                    {{0, MakeAck()}, {10, MakeNak("03")}},
                    600,
                    {"unrecognised A%0D", "unrecognised N03%0D"},
                    "",
                    0,
                    6,
                    false},
        DecoderCase{"TwoControllersOverlap",
                    {{0, MakeRequest(5, "0A")}, {10, MakeRequest(9, "0A")}, {30, MakeAck()}},
                    600,
                    {"request 5 0A", "request 9 0A", "ack 9 20ms"},
                    "5:1/0/0/1/0 9:1/1/0/0/0",
                    0,
                    0,
                    true},
        DecoderCase{"UnansweredThenAnotherAddressAfterTheTimeOutIsOneController",
                    {{0, MakeRequest(5, "0A")}, {350, MakeRequest(9, "0A")}, {370, MakeAck()}},
                    600,
                    {"request 5 0A", "request 9 0A", "ack 9 20ms"},
                    "5:1/0/0/1/0 9:1/1/0/0/0",
                    0,
                    0,
                    false}),
    [](const ::testing::TestParamInfo<DecoderCase>& info) { return info.param.name; });

// A bus of five devices polled in a steady cycle: the statistics the results show.
TEST(DecoderStatistics, SteadyCycleGivesLatencyIntervalAndSummary) {
    // Four cycles over five addresses. Time advances only through exchange, so every poll and
    // reply lands at a known millisecond.
    Decoder d;
    int t = 0;
    for (int cycle = 0; cycle < 4; ++cycle) {
        // A reply is fed delay ms after its request, then 100 ms of idle follows. A silent address
        // takes the 250 ms reply window plus the same 100 ms.
        auto exchange = [&](int address, const QByteArray& reply, int delay) {
            d.Feed(MakeRequest(address, "0A"), qint64(t) * 1000);
            if (!reply.isEmpty()) {
                d.Feed(reply, qint64(t + delay) * 1000);
                t += delay + 100;
            } else {
                t += 250 + 100;
            }
        };
        // Address 5's delay grows from 10 to 13 over the cycles. The median expected below is 11,
        // the lower of the two middle values.
        exchange(5, MakeAck(), 10 + cycle);
        exchange(9, MakeAck(), 20);
        exchange(200, MakeAckData("01"), 30);
        exchange(12, MakeNak("07"), 20);
        exchange(30, QByteArray(), 0);
    }
    d.Finish(qint64(t) * 1000);
    const BusStats& s = d.Stats();
    const auto& a5 = s.addresses.at(5);
    EXPECT_EQ(a5.latency.Count(), 4u);
    EXPECT_DOUBLE_EQ(a5.latency.MinMs(), 10.0);
    EXPECT_DOUBLE_EQ(a5.latency.MedianMs(), 11.0);
    EXPECT_DOUBLE_EQ(a5.latency.MaxMs(), 13.0);
    // One cycle: four answered exchanges and one time-out.
    const double cycle = 10 + 100 + 20 + 100 + 30 + 100 + 20 + 100 + 350 + 2;
    EXPECT_NEAR(s.addresses.at(9).PollIntervalMs(), cycle, 2.0);
    EXPECT_NEAR(s.PollCycleMs(), cycle, 2.0);
    EXPECT_EQ(s.firstPollUs, 0);
    // The 832 ms cycle prints as 0.8 s, and the first poll at time 0 as 0.0 s.
    EXPECT_EQ(tl::n2::SummaryLines(s, QStringLiteral("1")),
              (QStringList{QStringLiteral("N2 devices polled: 5, every 0.8 s"),
                           QStringLiteral("Answering: 5, 9, 200"),
                           QStringLiteral("Answering with an error: 12 (07)"),
                           QStringLiteral("Silent: 30"),
                           QStringLiteral("First valid poll heard after 0.0 s")}));
}

// Bytes that hold no frame at all give a single line saying the port's traffic is not N2 framing;
// the second argument appears as the COM number. A decoder fed nothing gives no lines.
TEST(DecoderStatistics, NoiseOnlyIsNotN2AndSilenceSaysNothing) {
    Decoder noise;
    noise.Feed(QByteArray("\x13\x37zz\x80\r", 6), 1000);
    noise.Finish(5000000);
    EXPECT_EQ(tl::n2::SummaryLines(noise.Stats(), QStringLiteral("3")),
              QStringList{QStringLiteral("The traffic on COM 3 is not N2 framing")});
    Decoder quiet;
    quiet.Finish(5000000);
    EXPECT_TRUE(tl::n2::SummaryLines(quiet.Stats(), QStringLiteral("3")).isEmpty());
}

// A second controller at its own cadence: the same addresses come round again in well under the
// cycle heard so far.
TEST(DecoderStatistics, InterleavedCadenceIsSuspected) {
    // Times here are fed directly in microseconds. Three addresses are polled 120 ms apart, each
    // acked after 20 ms, so a cycle takes 360 ms.
    Decoder d;
    qint64 t = 0;
    for (int cycle = 0; cycle < 6; ++cycle) {
        for (int address : {1, 2, 3}) {
            d.Feed(MakeRequest(address, "0A"), t);
            d.Feed(MakeAck(), t + 20000);
            t += 120000;
        }
    }
    // Six steady cycles establish the cadence without raising the flag.
    EXPECT_FALSE(d.Stats().secondController);
    d.Feed(MakeRequest(1, "0A"), t + 200000);
    d.Feed(MakeAck(), t + 220000);
    d.Feed(MakeRequest(1, "0A"), t + 340000);  // address 1 again after 140 ms, cycle 360 ms
    d.Feed(MakeAck(), t + 360000);
    // The flag is already set from Feed alone, with no Finish: the suspicion is raised as the
    // bytes arrive.
    EXPECT_TRUE(d.Stats().secondController);
}

}  // namespace
