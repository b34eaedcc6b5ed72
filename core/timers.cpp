/*
 * Waits here run a nested Qt event loop, so events keep being delivered while a countdown or
 * deadline runs out. LocalLoop quits when its deadline is reached, asking a time-left function
 * again each time its timer fires, or when an abort request makes WaitsCutShort true. RunLoop,
 * WaitForCountdown, WaitForCountdownWoken, WaitMs and WaitUntil all build on it. Abort state lives
 * in three file-wide values: RequestAbort sets the flags and ResetAbort clears them, while live
 * FinishingWork objects hold off a first request until a second one forces every wait to end.
 */
#include "core/timers.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <algorithm>
#include <memory>
#include <vector>

namespace tl {

namespace {
bool gAbort = false;
bool gForced = false;
// Count of live FinishingWork objects; while above zero, a single abort request does not cut waits
// short.
int gFinishing = 0;
}  // namespace

void Countdown::SetEnabled(bool enabled) {
    enabled_ = enabled;
    // Restarting on each enable makes TimeRemaining count duration_ from the latest enable; while
    // disabled it reports 0.
    if (enabled) clock_.start();
}

qint32 Countdown::TimeRemaining() const {
    // A countdown never enabled has an invalid clock and reports 0, so waits on it return at once.
    if (!enabled_ || !clock_.isValid()) return 0;
    const qint64 left = duration_ - clock_.elapsed();
    return left > 0 ? static_cast<qint32>(left) : 0;
}

PeriodicTimer::PeriodicTimer(QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    // Tick carries the milliseconds since the timer was last enabled, not since the previous tick.
    connect(&timer_, &QTimer::timeout, this,
            [this] { Q_EMIT Tick(static_cast<qint32>(since_.elapsed())); });
}

void PeriodicTimer::SetEnabled(bool enabled) {
    // An interval of zero or less stops the timer even when asked to enable it.
    if (enabled && interval_ > 0) {
        timer_.setInterval(interval_);
        since_.start();
        timer_.start();
    } else {
        timer_.stop();
    }
}

AbortSignal& AbortSignal::Instance() {
    static AbortSignal instance;
    return instance;
}

void RequestAbort() {
    // A second request before ResetAbort marks the end forced, which cuts waits short even inside
    // FinishingWork.
    if (gAbort) gForced = true;
    gAbort = true;
    Q_EMIT AbortSignal::Instance().Requested();
}

bool AbortRequested() {
    return gAbort;
}

bool EndForced() {
    return gForced;
}

bool WaitsCutShort() {
    // Example: one request while a FinishingWork lives gives false; a second request, or that
    // FinishingWork ending, gives true.
    return gForced || (gAbort && gFinishing == 0);
}

void ResetAbort() {
    gAbort = false;
    gForced = false;
}

FinishingWork::FinishingWork() {
    ++gFinishing;
}

FinishingWork::~FinishingWork() {
    --gFinishing;
}

namespace {

// A local event loop that its deadline or a request to end the program ends. The deadline is
// given as the time left, asked again when it fires: a countdown's own clock decides, since a
// timer may fire a hair early.
class LocalLoop {
  public:
    explicit LocalLoop(std::function<qint32()> timeLeft) : timeLeft_(std::move(timeLeft)) {
        deadline_.setSingleShot(true);
        deadline_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&deadline_, &QTimer::timeout, &loop_, [this] {
            const qint32 left = timeLeft_();
            // Re-arming for the time still left covers a timer that fires early: with 2 ms left it
            // waits 2 ms more rather than quitting.
            if (left > 0)
                deadline_.start(left);
            else
                loop_.quit();
        });
        QObject::connect(&AbortSignal::Instance(), &AbortSignal::Requested, &loop_, [this] {
            if (WaitsCutShort()) loop_.quit();
        });
    }
    QEventLoop& Loop() { return loop_; }
    // Runs until the deadline or an end request; false when the wait was cut short.
    bool Run() {
        // Checked before exec so an earlier abort never enters the loop; the check after exec
        // tells a reached deadline from a cut-short one.
        if (WaitsCutShort()) return false;
        deadline_.start(std::max<qint32>(timeLeft_(), 0));
        loop_.exec();
        return !WaitsCutShort();
    }

  private:
    std::function<qint32()> timeLeft_;
    QEventLoop loop_;
    QTimer deadline_;
};

// Runs a local event loop until `until` says stop, deadlineMs passes or the program ends.
bool RunLoop(qint32 deadlineMs, const std::function<bool()>& until, int pollMs,
             const std::function<void()>& poll) {
    if (WaitsCutShort()) return false;
    QElapsedTimer clock;
    clock.start();
    LocalLoop local([&] { return static_cast<qint32>(deadlineMs - clock.elapsed()); });
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    if (poll || until) {
        QObject::connect(&ticker, &QTimer::timeout, &local.Loop(), [&] {
            if (poll) poll();
            if (until && until()) local.Loop().quit();
        });
        // A poll interval of zero or less falls back to 10 ms.
        ticker.start(pollMs > 0 ? pollMs : 10);
    }
    return local.Run();
}

}  // namespace

bool WaitForCountdown(const Countdown& countdown, const std::function<void()>& poll, int pollMs) {
    const qint32 left = countdown.TimeRemaining();
    // An expired or disabled countdown still gets one poll before returning.
    if (left < 1) {
        if (poll) poll();
        return !WaitsCutShort();
    }
    // If the loop ends while the countdown still shows time left, say 1 ms, the wait recurses for
    // that remainder and keeps polling.
    const bool ok = RunLoop(left, {}, pollMs, poll);
    // The countdown's own clock decides: a deadline timer may fire a hair early.
    if (ok && countdown.TimeRemaining() > 0) return WaitForCountdown(countdown, poll, pollMs);
    return ok;
}

bool WaitForCountdownWoken(const Countdown& countdown, const QList<int>& fds,
                           const std::function<bool(int)>& onReady, int tickMs,
                           const std::function<void()>& onTick, int quietMs, int pollMs) {
    if (WaitsCutShort()) return false;
    if (countdown.TimeRemaining() < 1) return true;
    LocalLoop local([&countdown] { return countdown.TimeRemaining(); });
    QEventLoop& loop = local.Loop();
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    QList<int> polled;
    for (int i = 0; i < fds.size(); ++i) {
        // Negative entries get no notifier; their indices go to onReady from the poller every
        // pollMs until it returns false.
        if (fds.at(i) < 0) {
            polled.append(i);
            continue;
        }
        auto n = std::make_unique<QSocketNotifier>(fds.at(i), QSocketNotifier::Read);
        QSocketNotifier* raw = n.get();
        QObject::connect(raw, &QSocketNotifier::activated, &loop, [&onReady, raw, i, quietMs] {
            // Disabled while onReady runs so a still-readable descriptor does not fire again at
            // once; with quietMs above zero it comes back only after that delay.
            raw->setEnabled(false);
            if (!onReady(i)) return;  // gone: never watched again
            if (quietMs <= 0)
                raw->setEnabled(true);
            else
                QTimer::singleShot(quietMs, Qt::PreciseTimer, raw,
                                   [raw] { raw->setEnabled(true); });
        });
        notifiers.push_back(std::move(n));
    }
    QTimer poller;
    poller.setTimerType(Qt::PreciseTimer);
    if (!polled.isEmpty()) {
        QObject::connect(&poller, &QTimer::timeout, &loop, [&] {
            // Walking backwards lets removeAt drop an index without skipping the one after it.
            for (qsizetype i = polled.size() - 1; i >= 0; --i)
                if (!onReady(polled.at(i))) polled.removeAt(i);
        });
        poller.start(pollMs > 0 ? pollMs : 10);
    }
    QTimer ticker;
    if (onTick && tickMs > 0) {
        QObject::connect(&ticker, &QTimer::timeout, &loop, [&] { onTick(); });
        ticker.start(tickMs);
    }
    return local.Run();
}

bool WaitMs(qint32 ms) {
    return RunLoop(ms, {}, 0, {});
}

bool WaitUntil(const std::function<bool()>& done, int pollMs, qint32 timeoutMs) {
    // The result is done itself, checked again after the loop, not whether the loop was cut short;
    // a done already true skips the loop even during an abort.
    if (done()) return true;
    RunLoop(timeoutMs, done, pollMs, {});
    return done();
}

}  // namespace tl
