#include "core/end_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QDir>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace tl {

namespace {

constexpr int kSecondSignalGraceMs = 300;

int gSignalPipe[2] = {-1, -1};
// The watchdog's own line: it hears every signal even while the event loop is stuck.
int gWatchPipe[2] = {-1, -1};
std::atomic<bool> gTaken{false};

std::mutex gFoldersMutex;
QStringList& Folders() {
    static QStringList folders;
    return folders;
}

void OnSignal(int signal) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &byte, 1);
    n = ::write(gWatchPipe[1], &byte, 1);
}

bool WaitForByte(int fd, int timeoutMs, char* byte) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    return ready > 0 && ::read(fd, byte, 1) == 1;
}

[[noreturn]] void EndByForce(int signal) {
    {
        std::lock_guard<std::mutex> lock(gFoldersMutex);
        for (const QString& dir : std::as_const(Folders())) QDir(dir).removeRecursively();
    }
    ::signal(signal, SIG_DFL);
    ::kill(::getpid(), signal);
    ::_exit(128 + signal);
}

// Waits in a thread of its own, so a main thread blocked in a system call cannot keep the
// program alive against SIGTERM.
void Watch() {
    char byte = 0;
    while (!WaitForByte(gWatchPipe[0], -1, &byte)) {
    }
    const int first = byte;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kForcedEndMs);
    while (!gTaken.load()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) EndByForce(first);
        // A second signal while waiting: the person means it.
        if (WaitForByte(gWatchPipe[0], static_cast<int>(left), &byte)) EndByForce(byte);
    }
    // The event loop took it and is ending the program in order. A further signal means "end now":
    // the event loop cuts every wait short and ends within a few milliseconds, after saying what
    // it could not finish (a bus that may still be isolated); only a loop that does not manage
    // that in kSecondSignalGraceMs, or a third signal, is ended by force.
    while (!WaitForByte(gWatchPipe[0], -1, &byte)) {
    }
    const int second = byte;
    WaitForByte(gWatchPipe[0], kSecondSignalGraceMs, &byte);
    EndByForce(second);
}

}  // namespace

void RemoveOnForcedEnd(const QString& dir) {
    std::lock_guard<std::mutex> lock(gFoldersMutex);
    Folders().append(dir);
}

void ForgetOnForcedEnd(const QString& dir) {
    std::lock_guard<std::mutex> lock(gFoldersMutex);
    Folders().removeAll(dir);
}

std::unique_ptr<QSocketNotifier> CatchEndSignals(const std::function<void()>& onSignal) {
    if (gSignalPipe[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return nullptr;
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gWatchPipe) != 0) return nullptr;
        std::thread(Watch).detach();
    }
    auto notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [onSignal] {
        char buffer[16];
        const ssize_t r = ::read(gSignalPipe[0], buffer, sizeof buffer);
        gTaken.store(true);
        // Every signal counts: the second one ends what the first let finish.
        for (ssize_t k = 0; k < r; ++k) onSignal();
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // A full disk or a file-size limit makes a write fail (and be reported) rather than end the
    // program with SIGXFSZ halfway through a file.
    ::signal(SIGXFSZ, SIG_IGN);
    return notifier;
}

}  // namespace tl
