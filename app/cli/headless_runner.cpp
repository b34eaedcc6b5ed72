#include "app/cli/headless_runner.h"

#include <QMap>
#include <cstdio>

#include "app/cli/command_line.h"
#include "app/cli/memory_view.h"
#include "app/cli/stderr_prompter.h"
#include "app/engine/diag_engine.h"
#include "app/engine/report_file.h"
#include "serial/c_serial_com_v2.h"

namespace tl {

int RunHeadless(const CommandLine& cmd) {
    MemoryResultsView view;
    StderrPrompter prompter;
    DiagEngine engine(view, prompter);
    for (const auto& [field, value] : cmd.project) engine.ProjectRecord().SetField(field, value);
    // Test suites may shorten the listening windows; a technician's run never sets these.
    bool ok = false;
    const int listen = qEnvironmentVariableIntValue("TERNLINK_LISTEN_MS", &ok);
    if (ok && listen > 0) engine.listeningWindowMs = listen;
    const int response = qEnvironmentVariableIntValue("TERNLINK_RESPONSE_MS", &ok);
    if (ok && response > 0) engine.Serial().SetResponseWaitTime(response);
    const int restore = qEnvironmentVariableIntValue("TERNLINK_RESTORE_MS", &ok);
    if (ok && restore > 0) engine.restoreBoundMs = restore;
    engine.StartUp();

    const QMap<QString, qint16> selectors = {
        {"all", 100}, {"hvacpro", 1}, {"supervisory", 2}, {"obd", 3}, {"driver", 4}};
    const DiagEngine::RunOutcome outcome = cmd.test == QLatin1String("driver")
                                               ? engine.mnuTicklePort_Click()
                                               : engine.RunFromMenu(selectors.value(cmd.test, 100));

    QString log = view.RunLog();
    log.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    std::fputs(log.toUtf8().constData(), stdout);
    if (cmd.printTree) std::fputs(view.Tree().Format().toUtf8().constData(), stdout);
    std::fflush(stdout);

    int status = 0;
    if (!cmd.reportFile.isEmpty()) {
        QString error;
        if (!WriteReportFile(cmd.reportFile, view.RunLog(), &error)) {
            std::fprintf(stderr, "%s\n", error.toUtf8().constData());
            status = 1;
        }
    }
    if (outcome == DiagEngine::RunOutcome::NoAdapters) return 2;
    // A run stopped before its end (the program was asked to end) found out less than it should
    // have: never "nothing to look at".
    if (outcome == DiagEngine::RunOutcome::Aborted) {
        std::fputs("TernlinkDiagN2: the run was stopped before its end\n", stderr);
        return 1;
    }
    if (view.Tree().NeedsAttention()) return 1;
    return status;
}

}  // namespace tl
