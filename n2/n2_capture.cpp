/*
 * Builds pcapng blocks as byte arrays: a section header, an interface description, and one
 * enhanced packet per decoded frame. Each block comes from Block, which wraps a body in its type
 * and a total length written both before and after it. Options are written by Option, padded to
 * four bytes and closed by a zero end-of-options word. The caller writes the section header first,
 * then each interface, then packets whose interface number is that interface's position in the
 * order written. Every integer is little-endian except the line-error count inside a packet's
 * data.
 */
#include "n2/n2_capture.h"

#include <QtEndian>

namespace tl::n2 {

namespace {

void Put16(QByteArray& b, quint16 v) {
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}

void Put32(QByteArray& b, quint32 v) {
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}

// Pads relative to the start of b, which is always a block body; the block header before it is 8
// bytes, so the body stays four-byte aligned within the whole block.
void Pad(QByteArray& b) {
    while (b.size() % 4) b.append('\0');
}

// The length field holds the unpadded value size, so a 5-byte value takes 4 + 5 + 3 padding = 12
// bytes.
void Option(QByteArray& b, quint16 code, const QByteArray& value) {
    Put16(b, code);
    Put16(b, static_cast<quint16>(value.size()));
    b.append(value);
    Pad(b);
}

void EndOfOptions(QByteArray& b) {
    // The end-of-options option is code 0 with length 0, which together make one 32-bit zero.
    Put32(b, 0);
}

// type, total length, body, total length again.
QByteArray Block(quint32 type, const QByteArray& body) {
    QByteArray b;
    // The 12 counts the type word and both length words; bodies arrive already padded, so the
    // total is a multiple of four.
    const quint32 total = static_cast<quint32>(12 + body.size());
    Put32(b, type);
    Put32(b, total);
    b.append(body);
    Put32(b, total);
    return b;
}

// Option texts are bounded: a block's length field is 32 bits, a comment needs far less.
QByteArray OptionText(const QString& text) {
    // The cut is at 1000 bytes of UTF-8, not 1000 characters.
    return text.toUtf8().left(1000);
}

}  // namespace

QByteArray CaptureSectionHeader(const QString& application) {
    QByteArray body;
    // Read with the wrong byte order, the magic comes out swapped, which lets a reader tell the
    // order; version 1.0 follows.
    Put32(body, 0x1A2B3C4D);  // byte-order magic
    Put16(body, 1);
    Put16(body, 0);
    // Together with the next word this forms a 64-bit all-ones value, meaning the section length
    // is unknown.
    Put32(body, 0xFFFFFFFF);  // section length: not given
    Put32(body, 0xFFFFFFFF);
    Option(body, 4, OptionText(application));  // shb_userappl
    EndOfOptions(body);
    return Block(0x0A0D0D0A, body);
}

QByteArray CaptureInterface(const QString& name, const QString& description) {
    QByteArray body;
    Put16(body, kCaptureLinkType);
    // Reserved field.
    Put16(body, 0);
    Put32(body, 0);                            // snap length: no limit
    Option(body, 2, OptionText(name));         // if_name
    Option(body, 3, OptionText(description));  // if_description
    // A value of 6 means a resolution of 10^-6 s, which matches the microsecond timestamps
    // CapturePacket writes.
    Option(body, 9, QByteArray(1, char(6)));   // if_tsresol: microseconds
    Option(body, 10, QByteArray(1, char(8)));  // if_fcslen: none
    EndOfOptions(body);
    return Block(1, body);
}

QByteArray CapturePacket(quint32 interface, qint64 epochUs, const Frame& frame) {
    QByteArray data;
    switch (frame.kind) {
        case FrameKind::Request:
            data.append(char(kCaptureRequest));
            break;
        case FrameKind::Ack:
        case FrameKind::AckData:
        case FrameKind::Nak:
            data.append(char(kCaptureReply));
            break;
        case FrameKind::Unrecognised:
            data.append(char(kCaptureUnrecognised));
            break;
        case FrameKind::UartError: {
            data.append(char(kCaptureLineErrors));
            char c[4];
            qToBigEndian(frame.uartErrors, c);
            data.append(c, 4);
            break;
        }
    }
    data.append(frame.raw);
    // Negative times become zero. The 64-bit count is then split into a high and a low word, so
    // 0x100000005 µs is written as 1 then 5.
    const quint64 ts = static_cast<quint64>(std::max<qint64>(epochUs, 0));
    QByteArray body;
    Put32(body, interface);
    Put32(body, static_cast<quint32>(ts >> 32));
    Put32(body, static_cast<quint32>(ts & 0xFFFFFFFFu));
    // The captured and original lengths are equal because nothing is truncated.
    Put32(body, static_cast<quint32>(data.size()));
    Put32(body, static_cast<quint32>(data.size()));
    body.append(data);
    // The packet data must end on a four-byte boundary before the options begin.
    Pad(body);
    Option(body, 1, OptionText(FrameSummary(frame)));  // opt_comment
    EndOfOptions(body);
    return Block(6, body);
}

// Apart from any checksum or retry suffix, a Nak from 5 with code 0A that came after 20000 µs
// reads "nak from 5 0A after 20.0 ms". A request whose address is -1 leaves out " to".
QString FrameSummary(const Frame& f) {
    QString s = QString::fromLatin1(FrameKindName(f.kind));
    switch (f.kind) {
        case FrameKind::Request:
            if (f.address >= 0) s += QStringLiteral(" to %1").arg(f.address);
            s += QLatin1Char(' ') + QString::fromLatin1(f.text);
            break;
        case FrameKind::Ack:
        case FrameKind::AckData:
        case FrameKind::Nak:
            s += QStringLiteral(" from %1").arg(f.address);
            if (!f.text.isEmpty()) s += QLatin1Char(' ') + QString::fromLatin1(f.text);
            s += QStringLiteral(" after %1 ms").arg(double(f.latencyUs) / 1000.0, 0, 'f', 1);
            break;
        case FrameKind::Unrecognised:
            s += QStringLiteral(" %1 bytes").arg(f.raw.size());
            break;
        case FrameKind::UartError:
            s += QStringLiteral(" %1").arg(f.uartErrors);
            break;
    }
    if (!f.checksumGood) s += QStringLiteral(", checksum bad");
    if (f.retry) s += QStringLiteral(", retry");
    return s;
}

}  // namespace tl::n2
