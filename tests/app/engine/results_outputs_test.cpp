// What a run hands over beyond its log: the results JSON (golden files, every file checked
// against the schema), the PDF report (its text and the colours of its markers), the comparison
// with an earlier visit, and files written whole or not at all.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "support/whole_run.h"

namespace tl::test {
namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The schema's verdict on a file: empty when it holds, otherwise the breaches.
QString SchemaBreaches(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("python3"),
            {QStringLiteral(TL_SOURCE_DIR "/scripts/validate_results.py"), path});
    if (!p.waitForFinished(30000)) return QStringLiteral("validator did not finish");
    if (p.exitCode() == 0) return QString();
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()) +
           QStringLiteral(" (exit %1)").arg(p.exitCode());
}

// The results JSON with what differs from run to run masked: the start time.
QString MaskJson(const QByteArray& json) {
    QString text = QString::fromUtf8(json);
    static const QRegularExpression started(QStringLiteral("\"(earlier_)?started\": \"[^\"]*\""));
    text.replace(started, QStringLiteral("\"\\1started\": \"<masked>\""));
    return text;
}

struct JsonRun {
    const char* name;
    const char* scenario;  // empty: the built-in demo adapters
    const char* test;
};

// Rows print by their name in listings and failure messages, never as raw bytes.
void PrintTo(const JsonRun& row, std::ostream* os) {
    *os << row.name;
}

class ResultsJson : public ::testing::TestWithParam<JsonRun> {};

TEST_P(ResultsJson, MatchesGoldenAndSchema) {
    const JsonRun& run = GetParam();
    QTemporaryDir out;
    const QString json = out.filePath(QStringLiteral("results.json"));
    SimProcess sim;
    QStringList args{"--run",     run.test,       "--json",
                     json,        "--project",    "JobName=North Plant",
                     "--project", "City=Lakeside"};
    QString root;
    if (QByteArray(run.scenario).isEmpty()) {
        args << QStringLiteral("--demo");
    } else {
        QString error;
        ASSERT_TRUE(sim.Start(run.scenario, &error)) << error.toStdString();
        root = sim.Root();
    }
    const ProgramResult r = RunProgram(args, root, 200, 100);
    ASSERT_TRUE(r.finished);
    const QByteArray bytes = ReadAll(json);
    ASSERT_FALSE(bytes.isEmpty()) << r.err.toStdString();
    EXPECT_EQ(SchemaBreaches(json), QString());
    const QString diff = CompareGolden(QString::fromLatin1(run.name) + ".json", MaskJson(bytes));
    EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
    // The start time is the run's own, with its offset from UTC.
    const QString started = QJsonDocument::fromJson(bytes).object().value("started").toString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]"
                                                  "\\d\\d:\\d\\d$"))
                    .match(started)
                    .hasMatch())
        << started.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ResultsJson,
    ::testing::Values(
        JsonRun{"results_demo", "", "all"},
        // Low bias with an N2+ over the range: olive, red and the verdict pair.
        JsonRun{"results_unhealthy_voltages",
                R"({"adapters":[{"com":3,"voltages":[5.5,5.4,0.2]}]})", "obd"},
        JsonRun{"results_first_fails_isolation",
                R"({"adapters":[{"com":1,"isolate_ack":false},{"com":2,"serial":"TL000002"}]})",
                "obd"}),
    [](const auto& info) { return std::string(info.param.name); });

// The schema check is no formality: a results file with a relay state the program never writes
// and without its start time is refused, with both named.
TEST(ResultsSchema, RefusesWhatTheProgramNeverWrites) {
    QJsonObject results =
        QJsonDocument::fromJson(ReadAll(TL_SOURCE_DIR "/tests/golden/results_demo.json")).object();
    ASSERT_FALSE(results.isEmpty());
    results.remove(QStringLiteral("started"));
    QJsonArray adapters = results.value("adapters").toArray();
    QJsonObject first = adapters[0].toObject();
    first.insert(QStringLiteral("relay"), QStringLiteral("open"));
    adapters[0] = first;
    results.insert(QStringLiteral("adapters"), adapters);
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("broken.json"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(results).toJson());
    f.close();
    const QString breaches = SchemaBreaches(path);
    EXPECT_TRUE(breaches.contains(QStringLiteral("'started' is a required property")))
        << breaches.toStdString();
    EXPECT_TRUE(breaches.contains(QStringLiteral("adapters/0/relay"))) << breaches.toStdString();
}

// --- The PDF report ------------------------------------------------------------------------

QString Collapse(QString s) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return s.replace(blanks, QStringLiteral(" ")).trimmed();
}

// Pixels of exactly this colour in the image.
int CountColour(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++n;
    return n;
}

TEST(ReportPdf, HoldsTheReportLinesAndMarkersInTheBandColours) {
    SimProcess sim;
    QString error;
    // COM3 all in band; COM4: N2+ over the range (red), N2- in band, difference above (olive).
    ASSERT_TRUE(sim.Start(R"({"adapters":[{"com":3},
                                          {"com":4,"serial":"TL000004","voltages":[5.5,2.0,0.05]}]})",
                          &error))
        << error.toStdString();
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("report.pdf"));
    const QString txt = out.filePath(QStringLiteral("report.txt"));
    const ProgramResult r = RunProgram(
        {"--run", "obd", "--report-pdf", pdf, "--report", txt, "--project", "JobName=North Plant"},
        sim.Root(), 200, 100);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 1) << r.err.toStdString();
    ASSERT_TRUE(ReadAll(pdf).startsWith("%PDF")) << r.err.toStdString();

    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString pdfText = Collapse(QString::fromUtf8(text.readAllStandardOutput()));
    const QStringList lines = QString::fromUtf8(ReadAll(txt)).split(QStringLiteral("\r\n"));
    ASSERT_GT(lines.size(), 10);
    int from = 0;
    for (const QString& line : lines) {
        if (Collapse(line).isEmpty()) continue;
        // In order: each report line after the one before it.
        const int at = pdfText.indexOf(Collapse(line), from);
        EXPECT_GE(at, 0) << "missing from the PDF: " << line.toStdString();
        if (at >= 0) from = at;
    }
    EXPECT_TRUE(pdfText.contains(QStringLiteral("N2 Bus Voltages")));
    EXPECT_TRUE(pdfText.contains(QStringLiteral("COM 4 - TL000004")));

    // The pictures' page, rendered: markers in green, olive and red.
    const QString prefix = out.filePath(QStringLiteral("page"));
    QProcess render;
    render.start(QStringLiteral("pdftoppm"),
                 {"-r", "50", "-f", "2", "-l", "2", "-singlefile", "-png", pdf, prefix});
    ASSERT_TRUE(render.waitForFinished(30000));
    const QImage page(prefix + QStringLiteral(".png"));
    ASSERT_FALSE(page.isNull());
    EXPECT_GT(CountColour(page, qRgb(0, 128, 0)), 20);
    EXPECT_GT(CountColour(page, qRgb(128, 128, 0)), 20);
    EXPECT_GT(CountColour(page, qRgb(255, 0, 0)), 20);
}

// Every page says whose report it is and where it stands; a line longer than the page wraps
// rather than running off its edge; the voltage page opens with the verdicts.
TEST(ReportPdf, EveryPageCarriesItsHeadAndFootAndLongLinesWrap) {
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("report.pdf"));
    const QString words = QStringLiteral(
        "Riverside Water Treatment Plant Building Seven Mechanical Room Twelve "
        "Lower Level East Wing Panel Forty Two");
    const ProgramResult r =
        RunProgram({"--run", "all", "--demo", "--report-pdf", pdf, "--project", "JobName=" + words},
                   QString(), 200, 100);
    ASSERT_TRUE(r.finished);
    ASSERT_TRUE(ReadAll(pdf).startsWith("%PDF")) << r.err.toStdString();
    auto pageText = [&](int n) {
        QProcess text;
        text.start(QStringLiteral("pdftotext"),
                   {"-f", QString::number(n), "-l", QString::number(n), pdf, QStringLiteral("-")});
        text.waitForFinished(30000);
        return Collapse(QString::fromUtf8(text.readAllStandardOutput()));
    };
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    ASSERT_TRUE(info.waitForFinished(30000));
    const QRegularExpression pagesLine(QStringLiteral("Pages:\\s+(\\d+)"));
    const int pages =
        pagesLine.match(QString::fromUtf8(info.readAllStandardOutput())).captured(1).toInt();
    ASSERT_GE(pages, 2);
    for (int n = 1; n <= pages; ++n) {
        const QString t = pageText(n);
        SCOPED_TRACE("page " + std::to_string(n));
        EXPECT_TRUE(t.contains(QStringLiteral("page %1 of %2").arg(n).arg(pages)))
            << t.toStdString();
        EXPECT_TRUE(t.contains(QStringLiteral("Project: Riverside"))) << t.toStdString();
        EXPECT_TRUE(t.contains(QStringLiteral("DEMONSTRATION"))) << t.toStdString();
    }
    // The long project line: every word is on the page (cropped text would be lost).
    const QString first = pageText(1);
    for (const QString& w : words.split(QLatin1Char(' ')))
        EXPECT_TRUE(first.contains(w)) << w.toStdString();
    // The voltage page: the verdict in the tree's words before the pictures.
    const QString last = pageText(pages);
    EXPECT_TRUE(last.contains(QStringLiteral("N2 Bus Voltages"))) << last.toStdString();
    EXPECT_TRUE(last.contains(QStringLiteral("N2 Voltages are OK"))) << last.toStdString();
}

// --- Comparison with an earlier visit ------------------------------------------------------

ProgramResult ObdRun(const char* scenario, const QStringList& extra, QString* error) {
    SimProcess sim;
    if (!sim.Start(scenario, error)) return {};
    return RunProgram(QStringList{"--run", "obd", "--tree"} + extra, sim.Root(), 200, 100);
}

TEST(Compare, ChangesBandCrossingsAndAdaptersPresentOnlyOnce) {
    QTemporaryDir out;
    const QString earlier = out.filePath(QStringLiteral("earlier.json"));
    const QString now = out.filePath(QStringLiteral("now.json"));
    QString error;
    // Earlier: TL000003 healthy on COM3, TL000005 on COM5. Now: TL000003 on COM3 with N2- below
    // its band (the difference moves but stays in band), and TL000004 that was not there.
    const ProgramResult first =
        ObdRun(R"({"adapters":[{"com":3,"serial":"TL000003"},{"com":5,"serial":"TL000005"}]})",
               {"--json", earlier}, &error);
    ASSERT_TRUE(first.finished) << error.toStdString();
    ASSERT_EQ(SchemaBreaches(earlier), QString());
    const ProgramResult second =
        ObdRun(R"({"adapters":[{"com":3,"serial":"TL000003","voltages":[2.75,1.85,0.05]},
                               {"com":4,"serial":"TL000004","voltages":[2.75,2.0,0.05]}]})",
               {"--compare", earlier, "--json", now}, &error);
    ASSERT_TRUE(second.finished) << error.toStdString();
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(SchemaBreaches(now), QString());

    static const QRegularExpression since(QStringLiteral("Results of [^\\t\\r\\n]*"));
    QString masked = MaskDate(second.out);
    masked.replace(since, QStringLiteral("Results of <masked>"));
    const QString diff = CompareGolden(QStringLiteral("compare_neg_crosses_band.txt"), masked);
    EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
    // The one crossing, and the lines that say what changed.
    EXPECT_EQ(second.out.count(QStringLiteral("Band Changed")), 2);  // log line and tree node
    for (const char* line :
         {"...  ->N2 Pos Change = +0.000 Volts", "...  ->N2 Neg Change = -0.150 Volts",
          "...  ->Difference Change = +0.150 Volts", "...  ->N2 Ref Change = +0.000 Volts",
          "...  Band Changed: N2 Neg was In Band, now Below Band",
          "...  COM  4 - TL000004 - Not in the Earlier Results",
          "...  COM  5 - TL000005 - In the Earlier Results Only"})
        EXPECT_TRUE(second.out.contains(QLatin1String(line))) << line;

    const QJsonObject cmp =
        QJsonDocument::fromJson(ReadAll(now)).object().value("comparison").toObject();
    const QJsonArray adapters = cmp.value("adapters").toArray();
    ASSERT_EQ(adapters.size(), 3);
    const QJsonObject neg =
        adapters[0].toObject().value("changes").toObject().value("n2_neg").toObject();
    EXPECT_EQ(adapters[0].toObject().value("matched_by").toString(), "serial");
    EXPECT_DOUBLE_EQ(neg.value("earlier").toDouble(), 2.0);
    EXPECT_DOUBLE_EQ(neg.value("now").toDouble(), 1.85);
    EXPECT_EQ(neg.value("earlier_band").toString(), "in_band");
    EXPECT_EQ(neg.value("band").toString(), "below_band");
    EXPECT_EQ(adapters[1].toObject().value("presence").toString(), "now_only");
    EXPECT_EQ(adapters[2].toObject().value("presence").toString(), "earlier_only");
}

TEST(Compare, AdapterWithoutSerialIsMatchedByComPort) {
    QTemporaryDir out;
    const QString earlier = out.filePath(QStringLiteral("earlier.json"));
    QString error;
    ASSERT_TRUE(
        ObdRun(R"({"adapters":[{"com":3,"serial":""}]})", {"--json", earlier}, &error).finished)
        << error.toStdString();
    const ProgramResult r =
        ObdRun(R"({"adapters":[{"com":3,"serial":"","voltages":[2.6,2.0,0.05]}]})",
               {"--compare", earlier}, &error);
    ASSERT_TRUE(r.finished) << error.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("...  COM  3 - Matched by COM Port")))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("...  ->N2 Pos Change = -0.150 Volts")));
    EXPECT_FALSE(r.out.contains(QStringLiteral("Band Changed")));
}

// Results JSON in the right form whose readings no single can hold, or that are no readings:
// nothing to compare for that adapter, and no made-up change.
TEST(Compare, EarlierReadingsThatAreNoVoltagesAreNotCompared) {
    QTemporaryDir out;
    const QString earlier = out.filePath(QStringLiteral("earlier.json"));
    QFile f(earlier);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"format":"ternlink-n2-results","schema_version":1,"started":"x","adapters":[
        {"com_port":3,"identity":{"serial":"TL000001"},
         "voltages":{"n2_pos":{"volts":1e300,"band":"in_band"}}},
        {"com_port":4,"identity":{"serial":"TL000004"},
         "voltages":{"n2_pos":{"volts":"2.75","band":"in_band"}}},
        "not an adapter"]})");
    f.close();
    QString error;
    const ProgramResult r = ObdRun(R"({"adapters":[{"com":3},{"com":4,"serial":"TL000004"}]})",
                                   {"--compare", earlier}, &error);
    ASSERT_TRUE(r.finished) << error.toStdString();
    EXPECT_EQ(r.out.count(QStringLiteral("...  ->No Voltages to Compare")), 2)
        << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("Change =")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("COM  0 - In the Earlier Results Only")));
}

// An earlier file that cannot be compared with: a clear message, and the run's own log, tree and
// results exactly as without --compare.
TEST(Compare, UnusableEarlierFileLeavesTheRunUntouched) {
    struct Case {
        const char* name;
        QByteArray content;  // empty: no such file
        const char* message;
    };
    const Case cases[] = {
        {"not_json", "N2 Pos = 2.75", "is not a results file of this program"},
        {"an_array", "[1, 2]", "is not a results file of this program: no JSON object"},
        {"other_json", R"({"adapters": []})", "its format is not \"ternlink-n2-results\""},
        {"newer_schema", R"({"format":"ternlink-n2-results","schema_version":3,"adapters":[]})",
         "was written with results schema version 3; this program reads up to version 2"},
        {"no_adapters", R"({"format":"ternlink-n2-results","schema_version":1})",
         "it lists no adapters"},
        {"missing", "", "could not be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir out;
        const QString earlier = out.filePath(QStringLiteral("earlier.json"));
        const QString json = out.filePath(QStringLiteral("results.json"));
        if (!c.content.isEmpty()) {
            QFile f(earlier);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        QString error;
        const ProgramResult r =
            ObdRun(R"({"adapters":[{"com":3}]})", {"--compare", earlier, "--json", json}, &error);
        ASSERT_TRUE(r.finished) << error.toStdString();
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(QLatin1String(c.message))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(earlier)) << r.err.toStdString();
        const QString diff = CompareGolden(QStringLiteral("obd_healthy.txt"), MaskDate(r.out));
        EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
        const QJsonObject results = QJsonDocument::fromJson(ReadAll(json)).object();
        EXPECT_TRUE(results.value("comparison").isNull());
        EXPECT_FALSE(results.value("sections").toArray().contains(QStringLiteral("comparison")));
        EXPECT_EQ(SchemaBreaches(json), QString());
    }
}

// --- Whole or nothing ----------------------------------------------------------------------

TEST(RunOutputs, AFileThatCannotBeWrittenIsNamedAndNothingIsLeft) {
    QTemporaryDir out;
    ASSERT_TRUE(QDir(out.path()).mkdir(QStringLiteral("taken")));
    const struct {
        const char* option;
        QString path;
        const char* what;
    } cases[] = {
        {"--json", out.filePath("missing/results.json"), "The Results could not be saved to "},
        {"--json", out.filePath("taken"), "The Results could not be saved to "},
        {"--report-pdf", out.filePath("missing/report.pdf"),
         "The PDF Report could not be saved to "},
        {"--report-pdf", out.filePath("taken"), "The PDF Report could not be saved to "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.path.toStdString());
        const ProgramResult r =
            RunProgram({"--run", "obd", "--demo", c.option, c.path}, QString(), 200, 100);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(QLatin1String(c.what) + c.path)) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo(c.path).isFile());
    }
    // Nothing half-written beside the targets either.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// A headless run draws its PDF without a display, whatever platform the environment names.
TEST(RunOutputs, PdfNeedsNoDisplay) {
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("report.pdf"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("TERNLINK_LISTEN_MS"), QStringLiteral("100"));
    env.insert(QStringLiteral("TERNLINK_RESPONSE_MS"), QStringLiteral("100"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TL_BIN_DIR "/TernlinkDiagN2"),
            {"--run", "obd", "--demo", "--data-dir", out.filePath("data"), "--report-pdf", pdf});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1) << p.readAllStandardError().toStdString();  // COM3 has no OBD
    EXPECT_TRUE(ReadAll(pdf).startsWith("%PDF"));
}

}  // namespace
}  // namespace tl::test
