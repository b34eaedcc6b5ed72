#pragma once

#include <sys/types.h>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace tl::test {

// What a program run as a child process did, with the figures the system keeps for it.
struct ChildOutcome {
    bool finished = false;  // ended by itself (or by the signal sent) within the time given
    int exitCode = -1;      // -1 when it ended by a signal
    int signal = 0;         // the signal that ended it, 0 otherwise
    qint64 ms = 0;          // from start to end
    qint64 peakKb = 0;      // its peak resident memory
    qint64 signalMs = -1;   // when the signal was sent
    QByteArray out;
    QByteArray err;
};

struct ChildOptions {
    // RLIMIT_FSIZE for the child: a "full disk" for every file it writes.
    qint64 fileSizeLimit = -1;
    // Run as an unprivileged user when the test runs as root, so file permissions count.
    bool unprivileged = false;
    int timeoutMs = 30000;
    // Sent once, this many ms after the start (with signalWhen unset).
    int signalAfterMs = -1;
    int signalToSend = 0;
    // Standard output is a pipe of one page that nobody reads: the child's writes to it block.
    bool stdoutStalls = false;
    // The event loop runs while the child does, so servers in the test process keep serving.
};

// Starts program with args (no shell), waits for it in a local event loop and collects its
// outputs, exit and peak memory. A child still running at timeoutMs is killed (finished false).
ChildOutcome RunChild(const QString& program, const QStringList& args,
                      const ChildOptions& options = {});

// The uid/gid an unprivileged child runs as.
inline constexpr uid_t kNobody = 65534;

}  // namespace tl::test
