// Bytes heard on an N2 bus, in any chunking and timing: the first byte picks the chunk size and
// the time between reads, the rest is the line. Every byte comes out again, once, in order, and a
// decoder that hands out no frames counts the same.
#include <cstddef>
#include <cstdint>

#include "n2/n2_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const qsizetype chunk = 1 + (data[0] & 15);
    const qint64 stepUs = qint64(data[0] >> 4) * 20000;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1),
                           static_cast<qsizetype>(size - 1));
    tl::n2::Decoder d;
    QByteArray out;
    quint64 frames = 0;
    quint64 unrecognised = 0;
    d.SetSink([&](const tl::n2::Frame& f) {
        out += f.raw;
        if (f.kind == tl::n2::FrameKind::Unrecognised)
            unrecognised += static_cast<quint64>(f.raw.size());
        else if (f.kind != tl::n2::FrameKind::UartError)
            ++frames;
        if (f.endUs < f.startUs) __builtin_trap();
        if (f.raw.size() > tl::n2::Decoder::kMaxFrame) __builtin_trap();
    });
    // A listener that takes no frames, only the statistics, must count the same.
    tl::n2::Decoder counting;
    qint64 t = 0;
    for (qsizetype at = 0; at < bytes.size(); at += chunk, t += stepUs) {
        d.Feed(bytes.mid(at, chunk), t);
        counting.Feed(bytes.mid(at, chunk), t);
    }
    d.Finish(t + 1000000);
    counting.Finish(t + 1000000);
    if (out != bytes) __builtin_trap();
    const tl::n2::BusStats& s = d.Stats();
    if (s.frames != frames || s.unrecognisedBytes != unrecognised) __builtin_trap();
    if (s.requests + s.replies != s.frames) __builtin_trap();
    const tl::n2::BusStats& c = counting.Stats();
    if (c.frames != s.frames || c.unrecognisedBytes != s.unrecognisedBytes ||
        c.checksumErrors != s.checksumErrors || c.secondController != s.secondController ||
        c.addresses.size() != s.addresses.size())
        __builtin_trap();
    for (const auto& [address, a] : s.addresses) {
        const tl::n2::AddressStats& other = c.addresses.at(address);
        if (other.polls != a.polls || other.acks != a.acks || other.naks != a.naks ||
            other.timeouts != a.timeouts || other.retries != a.retries)
            __builtin_trap();
        if (address < 1 || address > 253) __builtin_trap();
        if (a.retries > a.polls || a.acks + a.naks + a.timeouts + a.badReplies > a.polls)
            __builtin_trap();
    }
    (void)tl::n2::SummaryLines(s, QStringLiteral("1"));
    return 0;
}
