/*
 * Runs a program as a forked child with stdout and stderr on non-blocking pipes. Options add a
 * file-size limit, a switch to nobody, or one signal sent after a delay. A polling loop drains
 * both pipes, reaps the child with wait4 without blocking, and sends the signal when it is due. A
 * child still alive at the timeout is killed and reaped. Exit code, signal, elapsed time and peak
 * memory go into the returned ChildOutcome, after one last drain of both pipes.
 */
#include "child_run.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QFile>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "core/timers.h"

namespace tl::test {

namespace {

// Takes what is in the pipe now, without waiting.
void Drain(int fd, QByteArray* into) {
    // Stops at end of file (0) or at -1, which on these non-blocking read ends includes a pipe
    // that is merely empty.
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        into->append(buffer, n);
    }
}

}  // namespace

ChildOutcome RunChild(const QString& program, const QStringList& args,
                      const ChildOptions& options) {
    ChildOutcome result;
    // Pipes, not files: a file-size limit on the child must not cut its messages.
    int outPipe[2];
    int errPipe[2];
    // O_CLOEXEC keeps the pipe ends out of the executed program; the dup2 calls below give the
    // child plain copies on 1 and 2.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return result;
    // A one-page pipe that is not drained during the run fills quickly, so the child's writes
    // block.
    if (options.stdoutStalls) ::fcntl(outPipe[0], F_SETPIPE_SZ, 4096);

    // argv is built before fork because allocating in the child is not async-signal-safe.
    std::vector<QByteArray> argStore;
    argStore.push_back(QFile::encodeName(program));
    for (const QString& a : args) argStore.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    QElapsedTimer clock;
    clock.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, 0);
        ::signal(SIGPIPE, SIG_DFL);
        if (options.fileSizeLimit >= 0) {
            // A write past the limit then fails with EFBIG instead of killing the program.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                               static_cast<rlim_t>(options.fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // setgroups and setgid come before setuid, because once the uid is nobody the process can
        // no longer change groups. Exit 126 marks this failure, apart from 127 for a failed exec.
        if (options.unprivileged && ::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
    if (pid < 0) return result;

    int status = 0;
    rusage usage{};
    bool ended = false;
    bool signalled = false;
    auto reap = [&] {
        if (!options.stdoutStalls) Drain(outPipe[0], &result.out);
        Drain(errPipe[0], &result.err);
        // WNOHANG keeps each poll from blocking; once the child is reaped, ended stops further
        // waits.
        if (!ended && ::wait4(pid, &status, WNOHANG, &usage) == pid) ended = true;
        // The signal goes out at most once, at the first poll after signalAfterMs.
        if (!ended && !signalled && options.signalAfterMs >= 0 &&
            clock.elapsed() >= options.signalAfterMs) {
            ::kill(pid, options.signalToSend);
            result.signalMs = clock.elapsed();
            signalled = true;
        }
        return ended;
    };
    // Polls reap until it reports the child ended or timeoutMs has passed.
    WaitUntil(reap, 2, options.timeoutMs);
    // A child still running is killed and then waited for with blocking, so no zombie remains;
    // finished stays false.
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::wait4(pid, &status, 0, &usage);
    } else {
        result.finished = true;
    }
    result.ms = clock.elapsed();
    // On Linux ru_maxrss is in kilobytes.
    result.peakKb = usage.ru_maxrss;
    // exitCode keeps its -1 for a child ended by a signal.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    // This final drain collects what was left, including all of stdout when stdoutStalls kept it
    // unread.
    Drain(outPipe[0], &result.out);
    Drain(errPipe[0], &result.err);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return result;
}

}  // namespace tl::test
