#include "core/end_signals.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tl {

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

}  // namespace

std::unique_ptr<QSocketNotifier> CatchEndSignals(const std::function<void()>& onSignal) {
    if (gSignalPipe[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0)
        return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [onSignal] {
        char buffer[16];
        const ssize_t r = ::read(gSignalPipe[0], buffer, sizeof buffer);
        // Every signal counts: the second one ends what the first let finish.
        for (ssize_t k = 0; k < r; ++k) onSignal();
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    return notifier;
}

}  // namespace tl
