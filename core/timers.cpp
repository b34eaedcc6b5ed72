#include "core/timers.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <memory>
#include <vector>

namespace tl {

namespace {
bool gAbort = false;
bool gForced = false;
int gFinishing = 0;
}  // namespace

void Countdown::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (enabled) clock_.start();
}

qint32 Countdown::TimeRemaining() const {
    if (!enabled_ || !clock_.isValid()) return 0;
    const qint64 left = duration_ - clock_.elapsed();
    return left > 0 ? static_cast<qint32>(left) : 0;
}

PeriodicTimer::PeriodicTimer(QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this,
            [this] { Q_EMIT Tick(static_cast<qint32>(since_.elapsed())); });
}

void PeriodicTimer::SetEnabled(bool enabled) {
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

// Runs a local event loop until `until` says stop, a deadline passes or the program ends.
bool RunLoop(qint32 deadlineMs, const std::function<bool()>& until, int pollMs,
             const std::function<void()>& poll) {
    if (WaitsCutShort()) return false;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    if (poll || until) {
        QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
            if (poll) poll();
            if (until && until()) loop.quit();
        });
        ticker.start(pollMs > 0 ? pollMs : 10);
    }
    QObject::connect(&AbortSignal::Instance(), &AbortSignal::Requested, &loop, [&loop] {
        if (WaitsCutShort()) loop.quit();
    });
    deadline.start(deadlineMs > 0 ? deadlineMs : 0);
    loop.exec();
    return !WaitsCutShort();
}

}  // namespace

bool WaitForCountdown(const Countdown& countdown, const std::function<void()>& poll, int pollMs) {
    const qint32 left = countdown.TimeRemaining();
    if (left < 1) {
        if (poll) poll();
        return !WaitsCutShort();
    }
    const bool ok = RunLoop(left, {}, pollMs, poll);
    // The countdown's own clock decides: a deadline timer may fire a hair early.
    if (ok && countdown.TimeRemaining() > 0) return WaitForCountdown(countdown, poll, pollMs);
    return ok;
}

bool WaitForCountdownWoken(const Countdown& countdown, const QList<int>& fds,
                           const std::function<bool(int)>& onReady, int tickMs,
                           const std::function<void()>& onTick, int quietMs, int pollMs) {
    if (WaitsCutShort()) return false;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    // The countdown's own clock decides: a deadline timer may fire a hair early.
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        const qint32 left = countdown.TimeRemaining();
        if (left > 0)
            deadline.start(left);
        else
            loop.quit();
    });
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    QList<int> polled;
    for (int i = 0; i < fds.size(); ++i) {
        if (fds.at(i) < 0) {
            polled.append(i);
            continue;
        }
        auto n = std::make_unique<QSocketNotifier>(fds.at(i), QSocketNotifier::Read);
        QSocketNotifier* raw = n.get();
        QObject::connect(raw, &QSocketNotifier::activated, &loop, [&onReady, raw, i, quietMs] {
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
    QObject::connect(&AbortSignal::Instance(), &AbortSignal::Requested, &loop, [&loop] {
        if (WaitsCutShort()) loop.quit();
    });
    const qint32 left = countdown.TimeRemaining();
    if (left > 0) {
        deadline.start(left);
        loop.exec();
    }
    return !WaitsCutShort();
}

bool WaitMs(qint32 ms) {
    return RunLoop(ms, {}, 0, {});
}

bool WaitUntil(const std::function<bool()>& done, int pollMs, qint32 timeoutMs) {
    if (done()) return true;
    RunLoop(timeoutMs, done, pollMs, {});
    return done();
}

}  // namespace tl
