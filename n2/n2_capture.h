#pragma once

#include <QByteArray>
#include <QString>

#include "n2/n2_decoder.h"

namespace tl::n2 {

// The frames heard, as pcapng blocks that Wireshark and tshark read. One interface per COM port;
// link type USER0 (147), whose packets start with one byte that says what follows:
//   0 unrecognised bytes, as they came      1 a request (controller to devices)
//   2 a reply (device to controller)        3 line errors: a 32-bit big-endian count, no bytes
// so the direction survives without a link type of N2's own. Timestamps in microseconds. The
// Lua dissector installed with the program (n2.lua) names the fields.
inline constexpr quint16 kCaptureLinkType = 147;
enum CaptureKind : quint8 {
    kCaptureUnrecognised = 0,
    kCaptureRequest = 1,
    kCaptureReply = 2,
    kCaptureLineErrors = 3,
};

// The section header: the file's start.
QByteArray CaptureSectionHeader(const QString& application);
// An interface: name ("COM1") and description (the adapter, the timestamp accuracy).
QByteArray CaptureInterface(const QString& name, const QString& description);
// One frame of interface (0-based, in the order the interfaces were written) at epochUs, the
// frame's start in microseconds since 1970; the decoder's reading of it as the packet comment.
QByteArray CapturePacket(quint32 interface, qint64 epochUs, const Frame& frame);
// The decoder's reading of a frame, one line: "request 5 0A", "ack 5 20 ms", ...
QString FrameSummary(const Frame& frame);

}  // namespace tl::n2
