#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/engine/check_update_headless.h"
#include "app/engine/command_line.h"
#include "app/engine/headless_runner.h"
#include "app/engine/timers.h"
#include "app/engine/version.h"
#include "app/ui/frm_top.h"
#include "settings/app_paths.h"
#include "sim/demo_session.h"

namespace {

int BadUsage(const QString& why) {
    std::fprintf(stderr, "TernlinkDiagN2: %s\n\n%s", qPrintable(why),
                 qPrintable(tl::CommandLine::Usage()));
    return 64;
}

// SIGTERM and SIGINT only write a byte; the program ends in its event loop, so a run stops at
// its wait, an isolated bus is connected again, the ports close and the virtual adapters' temporary
// root is removed by the destructors.
int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

// Returns the notifier that calls onSignal in the event loop, or nullptr when the pipe cannot be
// made (the default handling stays then).
std::unique_ptr<QSocketNotifier> CatchEndSignals(const std::function<void()>& onSignal) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                     [onSignal, n = notifier.get()] {
                         char buffer[16];
                         [[maybe_unused]] const ssize_t r =
                             ::read(gSignalPipe[0], buffer, sizeof buffer);
                         n->setEnabled(false);  // once is enough: the program is ending
                         onSignal();
                     });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    return notifier;
}

}  // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const tl::CommandLine cmd = tl::CommandLine::Parse(args);
    switch (cmd.mode) {
        case tl::CommandLine::Mode::BadUsage:
            return BadUsage(cmd.error);
        case tl::CommandLine::Mode::Help:
            std::fputs(qPrintable(tl::CommandLine::Usage()), stdout);
            return 0;
        case tl::CommandLine::Mode::Version:
            std::printf("TernlinkDiagN2 %s\n", qPrintable(tl::VersionText()));
            return 0;
        default:
            break;
    }
    if (!cmd.dataDir.isEmpty()) tl::AppPaths::SetDataDir(cmd.dataDir);

    if (cmd.mode == tl::CommandLine::Mode::CheckUpdate) {
        QCoreApplication app(argc, argv);
        return tl::RunCheckUpdateHeadless();
    }

    std::unique_ptr<QCoreApplication> app;
    if (cmd.mode == tl::CommandLine::Mode::Run)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    app->setApplicationName(tl::ApplicationTitle());

    // Installed before anything that needs cleaning up exists (the demo's temporary root).
    bool endRequested = false;
    tl::frmTop* window = nullptr;
    const auto stop = CatchEndSignals([&] {
        endRequested = true;
        // A run stops at its next wait and reports what it has; the window goes as if closed,
        // the same way out as File > End.
        tl::RequestAbort();
        if (window) window->close();
        if (cmd.mode != tl::CommandLine::Mode::Run) QCoreApplication::exit(0);
    });

    // The virtual adapters live as long as the program.
    std::unique_ptr<tl::DemoSession> demo;
    QString error;
    if (!tl::ApplyHardwareOptions(cmd, demo, &error)) return BadUsage(error);

    if (cmd.mode == tl::CommandLine::Mode::Run) return tl::RunHeadless(cmd);

    tl::WindowOptions options;
    options.updateCheck = !cmd.noUpdateCheck;
    tl::frmTop w(options);
    window = &w;
    // Asked to end while the window was being made: the main loop would start afresh.
    if (endRequested) return 0;
    w.show();
    return app->exec();
}
