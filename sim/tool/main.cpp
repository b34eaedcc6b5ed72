// ternlink-sim --root DIR [--scenario FILE]
//
// Builds DIR as a device root with virtual adapters (the built-in demo adapters unless FILE
// names others), prints "ready" once they are in place, serves until SIGTERM or SIGINT, then
// removes what it made under DIR, prints the JSON transcript and exits 0.
#include <QCoreApplication>
#include <QJsonDocument>
#include <cstdio>

#include "core/end_signals.h"
#include "sim/scenario.h"
#include "sim/virtual_adapters.h"

namespace {

int Usage(const char* why) {
    std::fprintf(stderr, "ternlink-sim: %s\nUsage: ternlink-sim --root DIR [--scenario FILE]\n",
                 why);
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString root, scenarioFile;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--root" && i + 1 < args.size())
            root = args[++i];
        else if (args[i] == "--scenario" && i + 1 < args.size())
            scenarioFile = args[++i];
        else if (args[i] == "--help" || args[i] == "-h")
            return std::puts("Usage: ternlink-sim --root DIR [--scenario FILE]") < 0;
        else
            return Usage(qPrintable("unknown or incomplete option: " + args[i]));
    }
    if (root.isEmpty()) return Usage("--root is needed");

    tl::Scenario scenario = tl::Scenario::Demo();
    QString error;
    if (!scenarioFile.isEmpty() && !tl::Scenario::FromFile(scenarioFile, scenario, &error))
        return Usage(qPrintable(error));

    // The transcript is written after the event loop, outside any signal handler.
    const auto stop = tl::CatchEndSignals([] { QCoreApplication::quit(); });
    if (!stop) {
        std::perror("ternlink-sim: socketpair");
        return 1;
    }

    tl::VirtualAdapters adapters;
    if (!adapters.Start(root, scenario, &error)) {
        std::fprintf(stderr, "ternlink-sim: %s\n", qPrintable(error));
        return 1;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);

    app.exec();

    const QJsonObject transcript = adapters.Transcript();
    adapters.Stop();
    std::fputs(QJsonDocument(transcript).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return 0;
}
