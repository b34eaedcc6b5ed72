#include <QApplication>
#include <cstdio>

#include "app/engine/command_line.h"
#include "app/engine/version.h"
#include "app/ui/frm_top.h"
#include "settings/app_paths.h"

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const tl::CommandLine cmd = tl::CommandLine::Parse(args);
    switch (cmd.mode) {
        case tl::CommandLine::Mode::BadUsage:
            std::fprintf(stderr, "TernlinkDiagN2: %s\n\n%s", qPrintable(cmd.error),
                         qPrintable(tl::CommandLine::Usage()));
            return 64;
        case tl::CommandLine::Mode::Help:
            std::fputs(qPrintable(tl::CommandLine::Usage()), stdout);
            return 0;
        case tl::CommandLine::Mode::Version:
            std::printf("TernlinkDiagN2 %s\n", qPrintable(tl::VersionText()));
            return 0;
        default:
            break;
    }
    QApplication app(argc, argv);
    app.setApplicationName(tl::ApplicationTitle());
    if (!cmd.dataDir.isEmpty()) tl::AppPaths::SetDataDir(cmd.dataDir);
    tl::WindowOptions options;
    options.updateCheck = !cmd.noUpdateCheck;
    tl::frmTop w(options);
    w.show();
    return app.exec();
}
