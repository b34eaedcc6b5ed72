/*
 * Listens to one adapter's bus and can record what it hears. N2Listener takes the bytes an FTDI
 * device has heard, stamps them with the caller's elapsed clock and feeds them to an n2 decoder,
 * which also counts the device's new line errors. N2CaptureFile writes the decoded frames to a
 * file, one block at a time. Frames leave the decoder only while a capture or a frame sink is set,
 * and each frame goes to both when both are set. The first write failure is kept, stops every
 * later write, and is reported by Close.
 */
#include "app/engine/n2_listener.h"

#include <chrono>

#include "devices/cls_ftdi.h"
#include "n2/n2_capture.h"

namespace tl {

qint64 EpochMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Clears the counters and any kept failure before opening, so a reused object starts fresh.
// Returns false if writing the header failed.
bool N2CaptureFile::Open(const QString& path, QString* error) {
    file_.setFileName(path);
    failure_.clear();
    packets_ = 0;
    interfaces_ = 0;
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error) *error = path + QStringLiteral(": ") + file_.errorString();
        return false;
    }
    Put(n2::CaptureSectionHeader(QStringLiteral("TernlinkDiagN2")));
    return failure_.isEmpty();
}

quint32 N2CaptureFile::AddInterface(const QString& name, const QString& description) {
    Put(n2::CaptureInterface(name, description));
    // Returns the number from before the increment, so the first interface is 0 and the next is 1;
    // this is the number Write takes.
    return interfaces_++;
}

void N2CaptureFile::Write(quint32 interface, qint64 epochUs, const n2::Frame& frame) {
    Put(n2::CapturePacket(interface, epochUs, frame));
    // A packet counts only while no failure is kept, and that includes a failure from this very
    // write.
    if (failure_.isEmpty()) ++packets_;
}

void N2CaptureFile::Put(const QByteArray& block) {
    // Once a failure is kept, nothing more is written, so no block follows the one that failed.
    if (!file_.isOpen() || !failure_.isEmpty()) return;
    if (file_.write(block) != block.size()) failure_ = file_.errorString();
}

bool N2CaptureFile::Close(QString* error) {
    // Already closed, or never opened: reports the kept failure and leaves the file alone.
    if (!file_.isOpen()) return failure_.isEmpty();
    // A flush failure is kept only when there is no earlier failure, so the first reason is the
    // one reported.
    if (!file_.flush() && failure_.isEmpty()) failure_ = file_.errorString();
    file_.close();
    if (!failure_.isEmpty() && error) *error = file_.fileName() + QStringLiteral(": ") + failure_;
    return failure_.isEmpty();
}

N2Listener::N2Listener(const QElapsedTimer& clock, qint64 startEpochUs, int replyTimeoutMs)
    : clock_(clock), startEpochUs_(startEpochUs), decoder_(replyTimeoutMs) {}

void N2Listener::CaptureTo(N2CaptureFile* file, const QString& name, const QString& description) {
    // A null or closed file turns capture off, but frames still reach the sink.
    capture_ = file && file->IsOpen() ? file : nullptr;
    if (capture_) interface_ = capture_->AddInterface(name, description);
    WireFrames();
}

void N2Listener::SetFrameSink(std::function<void(const n2::Frame&)> sink) {
    sink_ = std::move(sink);
    WireFrames();
}

void N2Listener::WireFrames() {
    if (!capture_ && !sink_) {
        // With neither a capture nor a sink, the decoder gets no sink, so it keeps only its
        // statistics.
        decoder_.SetSink(nullptr);
        return;
    }
    decoder_.SetSink([this](const n2::Frame& f) {
        // The capture time is the start epoch plus the frame's elapsed start. For example, a start
        // epoch of 5,000,000 µs and f.startUs of 1,250 gives 5,001,250.
        if (capture_) capture_->Write(interface_, startEpochUs_ + f.startUs, f);
        if (sink_) sink_(f);
    });
}

qsizetype N2Listener::Take(clsFTDI& ftdi) {
    const qint64 now = NowUs();
    // A device that keeps no line error counters is not asked again.
    const qint64 errors = !started_ || lineErrorsAtStart_ >= 0 ? ftdi.LineErrorCount() : -1;
    if (!started_) {
        started_ = true;
        lineErrorsAtStart_ = errors;
    }
    const QByteArray bytes = ftdi.TakeHeard();
    if (!bytes.isEmpty())
        decoder_.Feed(bytes, now);
    else
        decoder_.AdvanceTo(now);
    // Only the growth since the last call is passed on. For example, 10 errors at the start, 13
    // now and 1 already seen gives since = 3, so 2 errors are added and lineErrorsSeen_ becomes 3.
    if (errors >= 0 && lineErrorsAtStart_ >= 0) {
        const qint64 since = errors - lineErrorsAtStart_;
        if (since > lineErrorsSeen_) {
            decoder_.AddUartErrors(static_cast<quint32>(since - lineErrorsSeen_), now);
            lineErrorsSeen_ = since;
        }
    }
    return bytes.size();
}

void N2Listener::Finish() {
    // Ends decoding at the current elapsed time.
    decoder_.Finish(NowUs());
}

}  // namespace tl
