/*
 * Listens to a set of FTDI adapters, decodes their traffic and optionally writes it to a capture
 * file, all without writing to any device. Open starts the shared clock and the capture. It then
 * opens each adapter, lowers its driver latency timer to 1 ms where a sysfs file exists, and gives
 * it an N2Listener whose frames go to the sink with the port's position. Run drives a local event
 * loop until the deadline, Stop or an abort request. Lines with an event descriptor are woken by a
 * notifier, and the others are polled every kQuietMs. Close, which Run always ends in, drains each
 * line once more, restores its latency timer and closes the capture.
 */
#include "app/engine/bus_monitor.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include "core/timers.h"
#include "devices/cls_ftdi.h"
#include "devices/d2xx.h"
#include "settings/app_paths.h"

namespace tl {

namespace {

// The FTDI driver sends what it received every latency_timer milliseconds (16 by default), so a
// frame's time is that late at most; 1 ms while monitoring.
int ReadLatency(const QString& path) {
    // Returns -1 when the file cannot be opened or its first 16 bytes are not a number; for
    // example "16\n" trims to 16. -1 means there is no timer to set.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    bool ok = false;
    const int v = f.read(16).trimmed().toInt(&ok);
    return ok ? v : -1;
}

// Replaces the file's content with the number and a newline; false when it cannot be opened or
// nothing was written.
bool WriteLatency(const QString& path, int ms) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(QByteArray::number(ms) + '\n') > 0;
}

}  // namespace

BusMonitor::BusMonitor() = default;

BusMonitor::~BusMonitor() {
    Close();
}

bool BusMonitor::Open(const QList<Adapter>& adapters, const QString& capturePath, QString* error) {
    // The clock starts before any device is opened, so listener timestamps and ElapsedMs count
    // from Open, with startEpochUs as their wall-clock anchor.
    clock_.start();
    const qint64 startEpochUs = EpochMicroseconds();
    // A capture that cannot be opened fails Open before any device is touched; an empty path means
    // no capture at all.
    if (!capturePath.isEmpty() && !capture_.Open(capturePath, &captureError_)) {
        if (error) *error = captureError_;
        return false;
    }
    for (const Adapter& a : adapters) {
        auto p = std::make_unique<Port>();
        p->index = a.index;
        p->comPort = a.comPort;
        p->description = a.description;
        p->ftdi = std::make_unique<clsFTDI>();
        // An adapter without a D2XX index, or one that does not open, is dropped with its Port and
        // takes no position in ports_.
        if (a.device < 0 || !p->ftdi->FTOpen(a.device)) continue;
        if (!a.ttyName.isEmpty()) {
            p->latencyFile = QDir(AppPaths::DeviceRoot())
                                 .filePath(QStringLiteral("sys/class/tty/") + a.ttyName +
                                           QStringLiteral("/device/latency_timer"));
            p->latencyBefore = ReadLatency(p->latencyFile);
            // The write is skipped when the timer is already 1. latencyNow is read back, so it
            // holds what the driver really has; it stays -1 when nothing could be read, and Close
            // then leaves the file alone.
            if (p->latencyBefore >= 0 && (p->latencyBefore == 1 || WriteLatency(p->latencyFile, 1)))
                p->latencyNow = ReadLatency(p->latencyFile);
        }
        // Bytes queued before listening are dropped, so the first frame is one received from now
        // on.
        p->ftdi->FTPurgeRX();
        p->listener = std::make_unique<N2Listener>(clock_, startEpochUs);
        QString accuracy = AccuracyText();
        if (p->latencyNow >= 0)
            accuracy += QStringLiteral(", driver latency timer %1 ms").arg(p->latencyNow);
        p->listener->CaptureTo(
            &capture_, QStringLiteral("COM%1").arg(a.comPort),
            a.description.trimmed() + QStringLiteral("; timestamps ") + accuracy);
        // The position this port will take once pushed, which is what the sink reports; it can
        // differ from index when earlier adapters were skipped.
        const int at = static_cast<int>(ports_.size());
        p->listener->SetFrameSink([this, at](const n2::Frame& f) {
            if (sink_) sink_(at, f);
        });
        p->listener->Take(*p->ftdi);
        ports_.push_back(std::move(p));
    }
    if (ports_.empty()) {
        if (error) *error = QStringLiteral("No Ternlink Device could be opened to listen to");
        Close();
        return false;
    }
    return true;
}

QString BusMonitor::AccuracyText() const {
    // With kQuietMs 110 this reads "to within 110 ms (the line is read at most 9 times a second)",
    // because 1000 / 110 is 9 in integer division.
    return QStringLiteral("to within %1 ms (the line is read at most %2 times a second)")
        .arg(kQuietMs)
        .arg(1000 / kQuietMs);
}

qsizetype BusMonitor::Read(Port& p) {
    if (p.failed) return 0;
    // Moves what the line brought into the device's queue; its count is not needed here.
    p.ftdi->RxBytesWaiting();
    // Any status other than FT_OK marks the port failed for good; later reads return 0 at once.
    p.failed = p.ftdi->Status() != FT_OK;
    if (p.failed) return 0;
    const qsizetype n = p.listener->Take(*p.ftdi);
    p.bytes += static_cast<quint64>(n);
    return n;
}

void BusMonitor::Run(qint64 durationMs) {
    // Even with nothing to do it closes, so the capture opened by Open is closed as well.
    if (ports_.empty() || WaitsCutShort()) {
        Close();
        return;
    }
    QEventLoop loop;
    stop_ = [&loop] { loop.quit(); };
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { loop.quit(); });
    if (durationMs >= 0) {
        // Long runs in steps, as a timer takes at most about 24 days.
        const qint64 end = clock_.elapsed() + durationMs;
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&, end] {
            const qint64 left = end - clock_.elapsed();
            if (left > 0) deadline.start(static_cast<int>(std::min<qint64>(left, 1 << 30)));
        });
        // 1 << 30 ms (1073741824, about 12.4 days) keeps the interval within int.
        deadline.start(static_cast<int>(std::min<qint64>(durationMs, 1 << 30)));
    }
    QObject::connect(&AbortSignal::Instance(), &AbortSignal::Requested, &loop,
                     [&loop] { loop.quit(); });
    // Each line wakes the monitor when bytes arrive; after a read it is read again kQuietMs
    // later, and only a read that brought nothing hands the line back to its notifier. So a busy
    // line costs one wake per kQuietMs, and a quiet one none.
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    std::vector<std::unique_ptr<QTimer>> quiet;
    QList<Port*> polled;  // devices without a descriptor to wait on
    for (auto& port : ports_) {
        Port* p = port.get();
        const int fd = p->ftdi->RxEventFd();
        if (fd < 0) {
            polled << p;
            continue;
        }
        auto n = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        auto t = std::make_unique<QTimer>();
        QSocketNotifier* raw = n.get();
        QTimer* again = t.get();
        again->setSingleShot(true);
        again->setTimerType(Qt::PreciseTimer);
        again->setInterval(kQuietMs);
        // The notifier is disabled before reading, so it does not fire again while the quiet timer
        // waits; a failed port is left with neither.
        QObject::connect(raw, &QSocketNotifier::activated, &loop, [this, p, raw, again] {
            raw->setEnabled(false);
            Read(*p);
            if (!p->failed) again->start();
        });
        QObject::connect(again, &QTimer::timeout, &loop, [this, p, raw, again] {
            // Trace: bytes arrive at 0 and are read; the line is read again at 110 with 5 bytes,
            // and again at 220 with none, so the notifier takes the line back.
            if (Read(*p) > 0)
                again->start();
            else if (!p->failed)
                raw->setEnabled(true);
        });
        notifiers.push_back(std::move(n));
        quiet.push_back(std::move(t));
    }
    QTimer poller;
    poller.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poller, &QTimer::timeout, &loop, [this, &polled] {
        for (Port* p : polled) Read(*p);
    });
    if (!polled.isEmpty()) poller.start(kQuietMs);
    QTimer ticker;
    if (tick_) {
        QObject::connect(&ticker, &QTimer::timeout, &loop, [this] { tick_(); });
        ticker.start(tickMs_);
    }
    loop.exec();
    // Cleared so that a Stop after Run returns does not reach the loop, which no longer exists.
    stop_ = nullptr;
    Close();
}

void BusMonitor::Stop() {
    if (stop_) stop_();
}

void BusMonitor::Close() {
    for (auto& p : ports_) {
        if (!p->ftdi) continue;
        // A last read drains what arrived since the last wake before the listener finishes.
        if (p->listener && p->ftdi->Opened() && !p->failed) Read(*p);
        if (p->listener) p->listener->Finish();
        p->ftdi->FTClose();
        // The timer is restored only when both values are known and differ. latencyBefore is then
        // set to -1 and ftdi released, so a second Close (the destructor after Run) skips the
        // port.
        if (p->latencyBefore >= 0 && p->latencyNow >= 0 && p->latencyBefore != p->latencyNow)
            WriteLatency(p->latencyFile, p->latencyBefore);
        p->latencyBefore = -1;
        p->ftdi.reset();
    }
    QString error;
    // A failing close leaves its reason in captureError_ for CaptureError.
    if (capture_.IsOpen() && !capture_.Close(&error)) captureError_ = error;
}

}  // namespace tl
