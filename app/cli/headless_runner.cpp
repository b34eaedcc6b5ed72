#include "app/cli/headless_runner.h"

#include <QMap>
#include <cstdio>

#include "app/cli/command_line.h"
#include "app/cli/memory_view.h"
#include "app/cli/stderr_prompter.h"
#include "app/engine/diag_engine.h"
#include "app/engine/report_file.h"
#include "app/engine/results_json.h"
#include "app/report/report_pdf.h"
#include "core/text_format.h"
#include "obd/cls_n2_voltages.h"
#include "serial/c_serial_com_v2.h"

namespace tl {

int HandOver(const CommandLine& cmd, const MemoryResultsView& view, DiagEngine& engine,
             const QString& captureError) {
    // One LF per line on the terminal, and nothing in a line that could steer the terminal.
    QStringList lines = view.RunLog().split(QStringLiteral("\r\n"));
    for (QString& line : lines) line = OneLine(line);
    std::fputs(lines.join(QLatin1Char('\n')).toUtf8().constData(), stdout);
    if (cmd.printTree) std::fputs(view.Tree().Format().toUtf8().constData(), stdout);
    std::fflush(stdout);

    int status = 0;
    auto report = [&](bool written, const QString& error) {
        if (written) return;
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        status = 1;
    };
    QString error;
    if (!cmd.reportFile.isEmpty())
        report(WriteReportFile(cmd.reportFile, view.RunLog(), &error), error);
    if (!cmd.jsonFile.isEmpty())
        report(WriteResultsJson(cmd.jsonFile, engine.Results(), engine.ResultsTree(), &error),
               error);
    if (!cmd.reportPdfFile.isEmpty())
        report(WriteReportPdf(cmd.reportPdfFile, view.RunLog(), engine.Results(), engine.Limits(),
                              &error),
               error);
    if (!captureError.isEmpty()) report(false, captureError);
    return status;
}

void ApplyCommandLine(const CommandLine& cmd, DiagEngine& engine) {
    engine.SetVirtualAdapters(cmd.demo);
    for (const auto& [field, value] : cmd.project) engine.ProjectRecord().SetField(field, value);
}

int RunHeadless(const CommandLine& cmd) {
    MemoryResultsView view;
    StderrPrompter prompter;
    DiagEngine engine(view, prompter);
    ApplyCommandLine(cmd, engine);
    // Test suites may shorten the listening windows; a technician's run never sets these.
    bool ok = false;
    const int listen = qEnvironmentVariableIntValue("TERNLINK_LISTEN_MS", &ok);
    if (ok && listen > 0) engine.listeningWindowMs = listen;
    const int response = qEnvironmentVariableIntValue("TERNLINK_RESPONSE_MS", &ok);
    if (ok && response > 0) engine.Serial().SetResponseWaitTime(response);
    const int restore = qEnvironmentVariableIntValue("TERNLINK_RESTORE_MS", &ok);
    if (ok && restore > 0) engine.restoreBoundMs = restore;
    engine.capturePath = cmd.captureFile;
    engine.StartUp();

    // An earlier file that cannot be compared with is said at once; the run itself goes ahead.
    int status = 0;
    if (!cmd.compareFile.isEmpty()) {
        QJsonObject earlier;
        QString error;
        if (ReadResultsJson(cmd.compareFile, &earlier, &error)) {
            engine.earlierResults = earlier;
        } else {
            prompter.MessageBox(error, QStringLiteral("Compare with Earlier Results"),
                                MsgIcon::Exclamation, MsgButtons::Ok);
            status = 1;
        }
    }

    const QMap<QString, qint16> selectors = {
        {"all", 100}, {"hvacpro", 1}, {"supervisory", 2}, {"obd", 3}, {"driver", 4}};
    const DiagEngine::RunOutcome outcome = cmd.test == QLatin1String("driver")
                                               ? engine.mnuTicklePort_Click()
                                               : engine.RunFromMenu(selectors.value(cmd.test, 100));

    if (HandOver(cmd, view, engine, engine.captureError) != 0) status = 1;
    if (outcome == DiagEngine::RunOutcome::NoAdapters) {
        // The box said only that there is none; the setup check's findings are at the log's end.
        std::fputs(
            "TernlinkDiagN2: no Ternlink adapter found; why is at the end of the log above "
            "(TernlinkDiagN2 --check-setup checks again)\n",
            stderr);
        return 2;
    }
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
