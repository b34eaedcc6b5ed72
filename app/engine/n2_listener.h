#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <functional>

#include "n2/n2_decoder.h"

namespace tl {

class clsFTDI;

// A capture file of the frames heard (pcapng; see n2/n2_capture.h), written as they come so that
// a long monitor keeps little in memory. A failure to write ends the capture, not the listening.
class N2CaptureFile {
  public:
    // Creates path (replacing a file there) and writes the section header. False with *error.
    bool Open(const QString& path, QString* error);
    bool IsOpen() const { return file_.isOpen(); }
    // The interface for one COM port; the number Write takes.
    quint32 AddInterface(const QString& name, const QString& description);
    void Write(quint32 interface, qint64 epochUs, const n2::Frame& frame);
    // Flushes and closes. False with *error when anything could not be written.
    bool Close(QString* error);
    quint64 Packets() const { return packets_; }

  private:
    void Put(const QByteArray& block);
    QFile file_;
    quint32 interfaces_ = 0;
    quint64 packets_ = 0;
    QString failure_;
};

// What one adapter's bus carries while the program listens: the bytes its device took in,
// decoded with their arrival times, and written to a capture when one is open. Times run from
// the clock the caller started when listening began.
class N2Listener {
  public:
    N2Listener(const QElapsedTimer& clock, qint64 startEpochUs, int replyTimeoutMs = 250);
    // Captures into file as its interface name ("COM1"), described by description.
    void CaptureTo(N2CaptureFile* file, const QString& name, const QString& description);
    // Each frame as it is decoded (the monitor's frame view).
    void SetFrameSink(std::function<void(const n2::Frame&)> sink);

    // What the device took in since the last call, stamped now; and its line errors so far. The
    // first call, right after the device's queue was purged, sets where its line errors start.
    qsizetype Take(clsFTDI& ftdi);  // the count of bytes taken
    // Listening ends now.
    void Finish();
    const n2::BusStats& Stats() const { return decoder_.Stats(); }
    qint64 NowUs() const { return clock_.nsecsElapsed() / 1000; }

  private:
    // The decoder hands out frames only when somebody takes them: the listening window without a
    // capture keeps just the statistics.
    void WireFrames();
    const QElapsedTimer& clock_;
    qint64 startEpochUs_;
    n2::Decoder decoder_;
    N2CaptureFile* capture_ = nullptr;
    quint32 interface_ = 0;
    qint64 lineErrorsAtStart_ = -1;
    qint64 lineErrorsSeen_ = 0;
    bool started_ = false;
    std::function<void(const n2::Frame&)> sink_;
};

// Microseconds since 1970, now.
qint64 EpochMicroseconds();

}  // namespace tl
