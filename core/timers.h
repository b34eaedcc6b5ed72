#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>

namespace tl {

// A countdown: a duration that runs out by itself once enabled. It keeps time without events,
// so it runs while the program waits; reading TimeRemaining never blocks.
class Countdown {
  public:
    void SetDuration(qint32 ms) { duration_ = ms; }
    qint32 Duration() const { return duration_; }
    void SetInterval(qint32 ms) { interval_ = ms; }
    qint32 Interval() const { return interval_; }
    // Enabling starts a new count from the full duration.
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }
    // Milliseconds left; 0 once the duration has elapsed or while disabled.
    qint32 TimeRemaining() const;
    // Duration, tick 10 ms, enabled: how every user arms a countdown.
    void Arm(qint32 ms) {
        SetDuration(ms);
        SetInterval(10);
        SetEnabled(true);
    }

  private:
    qint32 duration_ = 0;
    qint32 interval_ = 10;
    bool enabled_ = false;
    QElapsedTimer clock_;
};

// Milliseconds since the last reset.
class Stopwatch {
  public:
    Stopwatch() { clock_.start(); }
    void Reset() { clock_.restart(); }
    qint32 Elapsed() const { return static_cast<qint32>(clock_.elapsed()); }

  private:
    QElapsedTimer clock_;
};

// A periodic timer whose ticks arrive on the UI thread, only while events are processed.
class PeriodicTimer : public QObject {
    Q_OBJECT
  public:
    explicit PeriodicTimer(QObject* parent = nullptr);
    void SetInterval(qint32 ms) { interval_ = ms; }
    qint32 Interval() const { return interval_; }
    void SetEventType(int type) { eventType_ = type; }
    // The timer library's further setting; nothing here depends on it.
    void SetStats(int value) { stats_ = value; }
    void SetEnabled(bool enabled);
    bool Enabled() const { return timer_.isActive(); }

  Q_SIGNALS:
    // Elapsed milliseconds since the timer was enabled.
    void Tick(qint32 milliSeconds);

  private:
    QTimer timer_;
    QElapsedTimer since_;
    qint32 interval_ = 0;
    int eventType_ = 1;
    int stats_ = 0;
};

// --- Waiting without spinning -------------------------------------------------------------
// Every wait runs a local event loop that a precise timer ends, so the window stays live and the
// process idles. A request to end the program (window closed, File > End) ends every wait at
// once; the run then stops at its next wait.

// Waits until the countdown has run out. poll, when given, runs every pollMs meanwhile.
// Returns false when the wait was ended by an abort request.
bool WaitForCountdown(const Countdown& countdown, const std::function<void()>& poll = {},
                      int pollMs = 10);
// Waits until the countdown has run out, asleep until something happens: a descriptor of fds
// turns readable (onReady(i) runs with its position i in fds; when it returns false that
// descriptor is no longer watched, e.g. a line that hung up), tickMs passes (onTick runs, when
// given), or the program is asked to end. A descriptor below 0 cannot be watched: onReady runs for
// it every pollMs instead. With quietMs above 0 a descriptor that woke the wait is not watched
// again for that long, so a busy line wakes the wait at most once per quietMs while its bytes
// wait in the driver. Returns false when the wait was ended by an abort request.
bool WaitForCountdownWoken(const Countdown& countdown, const QList<int>& fds,
                           const std::function<bool(int)>& onReady, int tickMs = 0,
                           const std::function<void()>& onTick = {}, int quietMs = 0,
                           int pollMs = 10);
// Waits ms milliseconds. Returns false when aborted.
bool WaitMs(qint32 ms);
// Waits until done() holds (checked every pollMs) or timeoutMs has passed. Returns done().
bool WaitUntil(const std::function<bool()>& done, int pollMs, qint32 timeoutMs);

// The program is ending: every wait returns at once, and waits started later return at once too,
// except inside FinishingWork. A second request ends those as well.
void RequestAbort();
bool AbortRequested();
// The program was asked to end a second time: nothing waits any more.
bool EndForced();
// Whether waits return at once now: the program is ending and no FinishingWork holds them, or the
// end was forced.
bool WaitsCutShort();
// For tests that run several programs' worth of runs in one process.
void ResetAbort();

// Work that must be done even when the program is asked to end (putting an isolated bus back on
// line): while one is alive, waits run to their end after the first end request; only a second
// request cuts them short.
class FinishingWork {
  public:
    FinishingWork();
    ~FinishingWork();
    FinishingWork(const FinishingWork&) = delete;
    FinishingWork& operator=(const FinishingWork&) = delete;
};

// Emits Requested when RequestAbort is called; local event loops listen to it.
class AbortSignal : public QObject {
    Q_OBJECT
  public:
    static AbortSignal& Instance();
  Q_SIGNALS:
    void Requested();
};

}  // namespace tl
