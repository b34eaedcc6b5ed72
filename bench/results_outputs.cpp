// What writing the results JSON and the PDF report adds to a run. Prints figures; the budget is
// at most 100 ms together. Measured two ways: the writes alone after an OBD run on virtual
// adapters (in this process), and whole headless runs of the program with and without
// --json and --report-pdf (which includes starting the GUI part that the PDF's fonts need).
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "app/cli/memory_view.h"
#include "app/cli/stderr_prompter.h"
#include "app/engine/diag_engine.h"
#include "app/engine/results_json.h"
#include "app/report/report_pdf.h"
#include "serial/c_serial_com_v2.h"
#include "settings/app_paths.h"
#include "sim/demo_session.h"

namespace {

double Median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double RunProgram(const QStringList& args, const QString& data) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TERNLINK_LISTEN_MS", "100");
    env.insert("TERNLINK_RESPONSE_MS", "50");
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(QCoreApplication::applicationDirPath() + "/TernlinkDiagN2",
            QStringList{"--run", "obd", "--demo", "--data-dir", data} + args);
    p.waitForFinished(60000);
    return t.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    tl::AppPaths::SetDataDir(dir.path());

    // Four OBD adapters: four pictures.
    tl::Scenario scenario;
    QString error;
    tl::Scenario::FromJson(R"({"adapters":[{"com":1,"serial":"A1"},{"com":2,"serial":"A2"},
        {"com":3,"serial":"A3","voltages":[2.3,2.0,0.05]},{"com":4,"serial":"A4"}]})",
                           scenario, &error);
    auto demo = tl::DemoSession::Start(scenario, &error);
    if (!demo) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    tl::MemoryResultsView view;
    tl::StderrPrompter boxes;
    tl::DiagEngine engine(view, boxes);
    engine.Serial().SetResponseWaitTime(50);
    QElapsedTimer t;
    t.start();
    engine.RunFromMenu(3);
    const double runMs = t.nsecsElapsed() / 1e6;

    QList<double> json, pdf;
    for (int i = 0; i < 5; ++i) {
        t.restart();
        tl::WriteResultsJson(dir.filePath("r.json"), engine.Results(), engine.ResultsTree(),
                             &error);
        json << t.nsecsElapsed() / 1e6;
        t.restart();
        tl::WriteReportPdf(dir.filePath("r.pdf"), view.RunLog(), engine.Results(), engine.Limits(),
                           &error);
        pdf << t.nsecsElapsed() / 1e6;
    }
    std::printf("OBD run on 4 virtual adapters: %.1f ms\n", runMs);
    std::printf("results JSON: first %.2f ms, median %.2f ms\n", json[0], Median(json));
    std::printf("PDF report:   first %.2f ms, median %.2f ms (%lld bytes)\n", pdf[0], Median(pdf),
                static_cast<long long>(QFileInfo(dir.filePath("r.pdf")).size()));

    QList<double> plain, with;
    for (int i = 0; i < 5; ++i) {
        plain << RunProgram({}, dir.filePath("d"));
        with << RunProgram(
            {"--json", dir.filePath("p.json"), "--report-pdf", dir.filePath("p.pdf")},
            dir.filePath("d"));
    }
    std::printf(
        "whole headless run, median of 5: plain %.1f ms, with --json and --report-pdf "
        "%.1f ms: adds %.1f ms (budget 100 ms)\n",
        Median(plain), Median(with), Median(with) - Median(plain));
    return 0;
}
