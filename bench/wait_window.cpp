// How long a listening window really lasts when waited for with a local event loop, and how much
// CPU the process uses meanwhile. Prints figures; the budgets are 400-415 ms and 5000-5030 ms,
// and at most 2 % of one core.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "core/timers.h"

namespace {

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void Measure(int ms, int pollMs) {
    tl::Countdown c;
    int polls = 0;
    const double cpu0 = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    c.Arm(ms);
    tl::WaitForCountdown(
        c, [&] { ++polls; }, pollMs);
    const qint64 took = wall.elapsed();
    const double cpu = CpuSeconds() - cpu0;
    std::printf("window %5d ms: lasted %5lld ms, %4d polls, CPU %.3f s = %.2f %% of one core\n", ms,
                static_cast<long long>(took), polls, cpu, 100.0 * cpu / (took / 1000.0));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    for (int i = 0; i < 3; ++i) Measure(400, 10);
    Measure(5000, 10);
    return 0;
}
