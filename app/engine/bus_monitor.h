#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "app/engine/n2_listener.h"
#include "n2/n2_decoder.h"

namespace tl {

class clsFTDI;

// The bus monitor: listens to adapters' buses and decodes what they carry, for as long as asked.
// Listen only: each device is opened at the line settings and read, nothing is ever written to
// it, and its relay is never switched. A busy line wakes the monitor at most every kQuietMs
// (fewer than 10 wakes a second with the timers' slack), so frames carry the time of the read
// that brought them.
class BusMonitor {
  public:
    static constexpr int kQuietMs = 110;

    struct Port {
        int index = 0;  // 1-based position in the adapter collection
        qint16 comPort = 0;
        QString description;
        std::unique_ptr<clsFTDI> ftdi;
        std::unique_ptr<N2Listener> listener;
        bool failed = false;  // the device hung up: no longer read
        // The FTDI driver's latency timer: what it was (restored at the end), -1 when there is
        // none to set.
        QString latencyFile;
        int latencyBefore = -1;
        int latencyNow = -1;
        quint64 bytes = 0;
    };
    struct Adapter {
        int index = 0;
        qint32 device = -1;  // D2XX index
        qint16 comPort = 0;
        QString description;
        QString ttyName;  // "ttyUSB0": where its latency timer is
    };

    BusMonitor();
    ~BusMonitor();

    // Each frame as it is decoded, with the position of its port in Ports().
    void SetFrameSink(std::function<void(int, const n2::Frame&)> sink) { sink_ = std::move(sink); }
    // Runs every tickMs while monitoring (a live table, a line a minute).
    void SetTick(std::function<void()> tick, int tickMs) {
        tick_ = std::move(tick);
        tickMs_ = tickMs;
    }

    // Opens the adapters (those that do not open are left out; false when none did) and writes
    // the capture's head when capturePath is given. Then Run.
    bool Open(const QList<Adapter>& adapters, const QString& capturePath, QString* error);
    // Monitors until durationMs passes (below 0: until Stop or an end request). Then closes
    // every device, puts its latency timer back, and closes the capture.
    void Run(qint64 durationMs);
    // Ends Run at once (the window's Stop button).
    void Stop();

    const std::vector<std::unique_ptr<Port>>& Ports() const { return ports_; }
    qint64 ElapsedMs() const { return clock_.isValid() ? clock_.elapsed() : 0; }
    // How exact the timestamps are, as the header says it.
    QString AccuracyText() const;
    QString CaptureError() const { return captureError_; }
    quint64 CapturePackets() const { return capture_.Packets(); }

  private:
    // Reads what the line brought; the count of bytes.
    qsizetype Read(Port& p);
    void Close();

    std::vector<std::unique_ptr<Port>> ports_;
    QElapsedTimer clock_;
    N2CaptureFile capture_;
    QString captureError_;
    std::function<void(int, const n2::Frame&)> sink_;
    std::function<void()> tick_;
    int tickMs_ = 1000;
    std::function<void()> stop_;
};

}  // namespace tl
