#pragma once

#include <signal.h>

#include <QProcess>

namespace tl::test {

// Sends sig to the process p started, and nothing when it has no process (not started, or ended
// already: its id is then 0, and kill(0) would signal the whole process group, the test runner
// and the shell that started it included). True when the signal was sent.
inline bool SignalProcess(const QProcess& p, int sig) {
    const qint64 pid = p.processId();
    return pid > 0 && ::kill(static_cast<pid_t>(pid), sig) == 0;
}

}  // namespace tl::test
