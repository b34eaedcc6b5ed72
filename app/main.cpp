#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <cstdio>
#include <memory>

#include "app/cli/check_setup_headless.h"
#include "app/cli/check_update_headless.h"
#include "app/cli/command_line.h"
#include "app/cli/hardware_options.h"
#include "app/cli/headless_runner.h"
#include "app/cli/monitor_headless.h"
#include "app/ui/frm_top.h"
#include "core/end_signals.h"
#include "core/timers.h"
#include "core/version.h"
#include "settings/app_paths.h"
#include "sim/demo_session.h"

namespace {

QtMessageHandler gQtHandler = nullptr;

// Qt's note that XDG_RUNTIME_DIR is unset (a headless run under cron, ssh or a service manager)
// says nothing the user can act on: Qt makes its own private folder and goes on. Every other
// message goes where it went.
void QuietRuntimeDirNote(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
    if (gQtHandler) gQtHandler(type, context, text);
}

// Where settings are kept when HOME is unset or unusable; said once, on standard error. Asked once
// the application object exists, since only then a portable copy's own folder is known.
void SaySettingsNote() {
    if (const QString note = tl::AppPaths::SettingsNote(); !note.isEmpty())
        std::fprintf(stderr, "TernlinkDiagN2: %s\n", qPrintable(note));
}

int BadUsage(const QString& why) {
    std::fprintf(stderr, "TernlinkDiagN2: %s\n\n%s", qPrintable(why),
                 qPrintable(tl::CommandLine::Usage()));
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    gQtHandler = qInstallMessageHandler(QuietRuntimeDirNote);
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
        SaySettingsNote();
        return tl::RunCheckUpdateHeadless();
    }

    if (cmd.mode == tl::CommandLine::Mode::CheckSetup) {
        QCoreApplication app(argc, argv);
        SaySettingsNote();
        std::unique_ptr<tl::DemoSession> demo;
        QString error;
        if (!tl::ApplyHardwareOptions(cmd, demo, &error)) return BadUsage(error);
        return tl::RunCheckSetupHeadless();
    }

    std::unique_ptr<QCoreApplication> app;
    if (cmd.Headless() && !cmd.reportPdfFile.isEmpty()) {
        // Drawing the PDF needs fonts, which come with a GUI application; a run without a
        // window draws on the offscreen platform, so it needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else if (cmd.Headless()) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        app = std::make_unique<QApplication>(argc, argv);
    }
    app->setApplicationName(tl::ApplicationTitle());
    SaySettingsNote();
    if (!cmd.Headless()) {
        // Ties the window to the installed menu entry (its name and icon in the desktop's task
        // list), and takes the installed icon where the theme has it.
        QGuiApplication::setDesktopFileName(QStringLiteral("ternlinkdiagn2"));
        QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("ternlinkdiagn2")));
    }

    // Installed before anything that needs cleaning up exists (the demo's temporary root).
    bool endRequested = false;
    tl::frmTop* window = nullptr;
    const auto stop = tl::CatchEndSignals([&] {
        if (endRequested) {
            // Asked again while an isolated bus is being put back on line: end at once.
            tl::RequestAbort();
            return;
        }
        endRequested = true;
        // A run stops at its next wait and reports what it has; the window goes as if closed,
        // the same way out as File > End.
        tl::RequestAbort();
        if (window) window->close();
        // A window with a run still ending closes itself (and ends the program) once the run has
        // put its bus back on line; ending the application now would cut those waits short.
        if (!cmd.Headless() && (!window || !window->RunActive())) QCoreApplication::exit(0);
    });

    // The virtual adapters live as long as the program.
    std::unique_ptr<tl::DemoSession> demo;
    QString error;
    if (!tl::ApplyHardwareOptions(cmd, demo, &error)) return BadUsage(error);

    if (cmd.mode == tl::CommandLine::Mode::Run) return tl::RunHeadless(cmd);
    if (cmd.mode == tl::CommandLine::Mode::Monitor) return tl::RunMonitorHeadless(cmd);

    tl::WindowOptions options;
    options.updateCheck = !cmd.noUpdateCheck;
    tl::frmTop w(options);
    w.SetDemonstration(demo != nullptr);
    window = &w;
    // Asked to end while the window was being made: the main loop would start afresh.
    if (endRequested) return 0;
    w.show();
    return app->exec();
}
