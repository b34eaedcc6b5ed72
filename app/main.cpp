#include <QApplication>
#include <cstdio>
#include <memory>

#include "app/engine/check_update_headless.h"
#include "app/engine/command_line.h"
#include "app/engine/headless_runner.h"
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

    // The virtual adapters live as long as the program.
    std::unique_ptr<tl::DemoSession> demo;
    QString error;
    if (!tl::ApplyHardwareOptions(cmd, demo, &error)) return BadUsage(error);

    if (cmd.mode == tl::CommandLine::Mode::Run) return tl::RunHeadless(cmd);

    tl::WindowOptions options;
    options.updateCheck = !cmd.noUpdateCheck;
    tl::frmTop w(options);
    w.show();
    return app->exec();
}
