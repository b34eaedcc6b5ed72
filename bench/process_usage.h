#pragma once

#include <sys/resource.h>

#include <QElapsedTimer>

// What this process used: CPU (user and system, seconds) and wake-ups (voluntary context
// switches), and the wall time of a measured span. The benchmarks take it before and after.
struct Usage {
    double cpu = 0;     // seconds
    long wakeups = 0;   // voluntary context switches
    qint64 wallMs = 0;  // milliseconds
};

inline Usage Now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    Usage r;
    r.cpu = u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    r.wakeups = u.ru_nvcsw;
    return r;
}

// What was used since start, the wall time from wall.
inline Usage Since(const Usage& start, const QElapsedTimer& wall) {
    Usage end = Now();
    end.cpu -= start.cpu;
    end.wakeups -= start.wakeups;
    end.wallMs = wall.elapsed();
    return end;
}
