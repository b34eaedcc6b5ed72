// What the program hears on an N2 bus, as whole headless runs against ternlink-sim: the
// supervisory check's lines beneath its verdict, and the results file.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <set>

#include "support/signal_process.h"
#include "support/whole_run.h"

namespace tl::test {
namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString SchemaBreaches(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("python3"),
            {QStringLiteral(TL_SOURCE_DIR "/scripts/validate_results.py"), path});
    if (!p.waitForFinished(30000)) return QStringLiteral("validator did not finish");
    return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAllStandardOutput());
}

// tshark's view of a capture: one line per packet, or one field per line with -T fields.
QStringList Tshark(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("tshark"), args);
    if (!p.waitForFinished(60000)) return {QStringLiteral("<tshark did not finish>")};
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Five devices: two acknowledge, one with data, one with an error code, one stays silent.
const char* kFiveDevices = R"({"adapters":[{"com":1,"n2_bus":{
    "poll": [5, 9, 200, 12, 30], "command": "0A",
    "devices": {"5": {"answer": "ack"}, "9": {"answer": "ack", "delay_ms": 35},
                "200": {"answer": "ack_data", "data": "1F2E"},
                "12": {"answer": "nak", "nak_code": "07"},
                "30": {"answer": "silent"}}}}]})";

// The lines beneath a verdict, from the --tree output: caption per key under parent.
QStringList TreeChildren(const QString& out, const QString& parent) {
    QStringList captions;
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() == 7 && f[0] == QLatin1String("TREE") && f[2].startsWith(parent + "N2L"))
            captions << f[3];
    }
    return captions;
}

TEST(SupervisoryBusHeard, FiveDevicesInTreeReportAndJsonWithTheVerdictAsBefore) {
    SimProcess sim;
    QString error;
    ASSERT_TRUE(sim.Start(kFiveDevices, &error)) << error.toStdString();
    QTemporaryDir out;
    const QString json = out.filePath(QStringLiteral("r.json"));
    const QString report = out.filePath(QStringLiteral("r.txt"));
    const QString pdf = out.filePath(QStringLiteral("r.pdf"));
    // The program's own 5000 ms window.
    const QString capture = out.filePath(QStringLiteral("window.pcapng"));
    const ProgramResult r =
        RunProgram({"--run", "supervisory", "--tree", "--json", json, "--report", report,
                    "--report-pdf", pdf, "--capture", capture},
                   sim.Root());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    const QString verdict = QStringLiteral("Warning: COM  1 - Supervisory Controller Found");
    EXPECT_TRUE(r.out.contains(QStringLiteral("\tTEST21\t") + verdict + "\timg_warning\t255\t1"))
        << r.out.toStdString();

    const QStringList lines = TreeChildren(r.out, QStringLiteral("TEST21"));
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    // A cycle: three acknowledged polls, one refused, four waits of 250 ms for the silent one.
    const QRegularExpression polled(
        QStringLiteral("^N2 devices polled: 5, every (1\\.[6-9]|2\\.[0-2]) s$"));
    EXPECT_TRUE(polled.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("Answering: 5, 9, 200"));
    EXPECT_EQ(lines[2], QStringLiteral("Answering with an error: 12 (07)"));
    EXPECT_EQ(lines[3], QStringLiteral("Silent: 30"));
    // The controller polls from the bus's start; the window wakes at most every 100 ms.
    const QRegularExpression first(QStringLiteral("^First valid poll heard after 0\\.[0-4] s$"));
    EXPECT_TRUE(first.match(lines[4]).hasMatch()) << lines[4].toStdString();

    // Log and report: the verdict, then each line beneath it.
    QString expected = "...  " + verdict + "\r\n";
    for (const QString& l : lines) expected += "...     " + l + "\r\n";
    EXPECT_TRUE(QString::fromLatin1(ReadAll(report)).contains(expected))
        << ReadAll(report).toStdString();
    EXPECT_TRUE(r.out.contains(QString(expected).remove('\r')));

    EXPECT_EQ(SchemaBreaches(json), QString());
    const QJsonObject adapter =
        QJsonDocument::fromJson(ReadAll(json)).object()["adapters"].toArray()[0].toObject();
    const QJsonObject n2 = adapter["n2"].toObject();
    ASSERT_FALSE(n2.isEmpty()) << ReadAll(json).toStdString();
    EXPECT_EQ(n2["checksum_errors"].toInt(), 0);
    // The window may open between a poll and its reply: that reply belongs to no request heard.
    EXPECT_LE(n2["unrecognised_bytes"].toInt(), 8);
    EXPECT_FALSE(n2["second_controller"].toBool());
    QList<int> order;
    for (const QJsonValue& v : n2["addresses"].toArray()) {
        const QJsonObject a = v.toObject();
        order << a["address"].toInt();
        const int address = a["address"].toInt();
        SCOPED_TRACE(address);
        EXPECT_GT(a["polls"].toInt(), 0);
        // The window may end while the last poll waits for its answer.
        if (address == 12) {
            EXPECT_GE(a["naks"].toInt(), a["polls"].toInt() - 1);
            EXPECT_EQ(a["nak_codes"].toArray(), QJsonArray{"07"});
        } else if (address == 30) {
            EXPECT_TRUE(a["latency_ms"].isNull());
            EXPECT_GT(a["retries"].toInt(), 0);
            EXPECT_GE(a["timeouts"].toInt(), a["polls"].toInt() - 1);
        } else {
            EXPECT_GE(a["acks"].toInt(), a["polls"].toInt() - 1);
            EXPECT_EQ(a["timeouts"].toInt(), 0);
            // The window reads the line at most every 100 ms, later on a busy machine: latencies
            // are that coarse, but a reply counts only within the controller's 250 ms time-out.
            EXPECT_LE(a["latency_ms"]["max"].toDouble(), 250.0);
        }
    }
    EXPECT_EQ(order, (QList<int>{5, 9, 12, 30, 200}));
    // The frames counted: each poll and each reply.
    int polls = 0, replies = 0;
    for (const QJsonValue& v : n2["addresses"].toArray()) {
        polls += v["polls"].toInt();
        replies += v["acks"].toInt() + v["naks"].toInt();
    }
    EXPECT_EQ(n2["frames"].toInt(), polls + replies);
    // The window's capture: every frame a packet (and a reply heard without its poll, one more).
    EXPECT_EQ(Tshark({QStringLiteral("-r"), capture}).size(),
              n2["frames"].toInt() + (n2["unrecognised_bytes"].toInt() > 0 ? 1 : 0));

    // The PDF's table page: a row per address, the refused one with its code.
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString pdfText = QString::fromUtf8(text.readAllStandardOutput());
    // (The heading's "ffi" comes out of pdftotext as one ligature.)
    EXPECT_TRUE(pdfText.contains(QStringLiteral("N2 Bus Tra"))) << pdfText.toStdString();
    EXPECT_TRUE(pdfText.contains(QStringLiteral("COM 1 - Supervisory Controller Check")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\n\\s*12\\s+\\d+\\s+0\\s+\\d+ \\(07\\)"))
                    .match(pdfText)
                    .hasMatch())
        << pdfText.toStdString();
}

// --- The bus monitor -------------------------------------------------------------------------

QString LatencyTimer(const QString& root) {
    return QString::fromLatin1(
               ReadAll(root + QStringLiteral("/sys/class/tty/ttyUSB0/device/latency_timer")))
        .trimmed();
}

// Listen only, for the duration the monitor is given (30 s; TL_MONITOR_SECONDS shortens it while
// working on the monitor): the adapter hears no command and its relay stays where it was; the
// capture reads in Debian's tshark with one packet per frame, and the dissector names the
// addresses.
TEST(BusMonitorHeadless, ListensOnlyAndItsCaptureReadsInTshark) {
    bool set = false;
    const int seconds = qEnvironmentVariableIntValue("TL_MONITOR_SECONDS", &set);
    SimProcess sim;
    QString error;
    ASSERT_TRUE(sim.Start(kFiveDevices, &error)) << error.toStdString();
    EXPECT_EQ(LatencyTimer(sim.Root()), QStringLiteral("16"));
    QTemporaryDir out;
    const QString capture = out.filePath(QStringLiteral("bus.pcapng"));
    const QString json = out.filePath(QStringLiteral("m.json"));
    const ProgramResult r = RunProgram(
        {"--monitor", "COM1", "--duration", QString::number(set && seconds > 0 ? seconds : 30),
         "--capture", capture, "--json", json, "--tree"},
        sim.Root());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    // Set to 1 ms while listening (the header says so), put back afterwards.
    EXPECT_TRUE(r.out.contains(
        QStringLiteral("...  Listening only on COM 1: timestamps to within 110 ms (the line is "
                       "read at most 9 times a second), driver latency timer 1 ms\n")))
        << r.out.toStdString();
    EXPECT_EQ(LatencyTimer(sim.Root()), QStringLiteral("16"));
    const QJsonObject transcript = sim.Stop();
    const QJsonObject adapter = AdapterEntry(transcript, 1);
    EXPECT_EQ(adapter["commands"].toArray(), QJsonArray());
    EXPECT_EQ(adapter["bytes_received"].toInt(), 0);
    EXPECT_EQ(adapter["relay"].toString(), QStringLiteral("connected"));

    EXPECT_EQ(SchemaBreaches(json), QString());
    const QJsonObject results = QJsonDocument::fromJson(ReadAll(json)).object();
    EXPECT_TRUE(results["sections"].toArray().contains(QStringLiteral("monitor")));
    const QJsonObject n2 = results["adapters"].toArray()[0].toObject()["n2_monitor"].toObject();
    ASSERT_FALSE(n2.isEmpty()) << ReadAll(json).toStdString();
    EXPECT_EQ(n2["addresses"].toArray().size(), 5);
    for (const QString& line :
         {QStringLiteral("Answering: 5, 9, 200"),
          QStringLiteral("Answering with an error: 12 (07)"), QStringLiteral("Silent: 30")})
        EXPECT_TRUE(r.out.contains("\tTESTMON1N2L") && r.out.contains("\t" + line + "\t"))
            << line.toStdString();
    // The table at the end: a row per address.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("(?m)^\\s+12\\s+\\d+\\s+0\\s+\\d+ \\(07\\)"))
                    .match(r.out)
                    .hasMatch())
        << r.out.toStdString();

    // One packet per frame; the monitor may start between a poll and its reply, and that reply
    // is kept as unrecognised bytes, a packet of its own.
    const QStringList packets = Tshark({QStringLiteral("-r"), capture});
    const int frames = n2["frames"].toInt();
    EXPECT_GT(frames, 10);
    EXPECT_EQ(packets.size(), frames + (n2["unrecognised_bytes"].toInt() > 0 ? 1 : 0))
        << packets.join('\n').toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("(%1 packets)").arg(packets.size())));
    const QStringList addresses =
        Tshark({QStringLiteral("-X"),
                QStringLiteral("lua_script:" TL_SOURCE_DIR "/packaging/wireshark/n2.lua"),
                QStringLiteral("-r"), capture, QStringLiteral("-Y"), QStringLiteral("n2.kind == 1"),
                QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
                QStringLiteral("n2.address")});
    const std::set<QString> heard(addresses.begin(), addresses.end());
    EXPECT_EQ(heard, (std::set<QString>{"5", "9", "12", "30", "200"}));
}

// Without a duration the monitor runs until it is asked to end, then reports as at its end.
TEST(BusMonitorHeadless, EndsOnSigintWithItsSummary) {
    SimProcess sim;
    QString error;
    ASSERT_TRUE(sim.Start(kFiveDevices, &error)) << error.toStdString();
    QTemporaryDir data;
    QProcess p;
    p.start(QStringLiteral(TL_BIN_DIR "/TernlinkDiagN2"),
            {"--monitor", "1", "--device-root", sim.Root(), "--data-dir", data.path()});
    ASSERT_TRUE(p.waitForStarted());
    ASSERT_TRUE(p.waitForFinished(2500) == false);  // still listening
    ASSERT_TRUE(SignalProcess(p, SIGINT));
    ASSERT_TRUE(p.waitForFinished(10000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("...     Answering: 5, 9, 200\n")))
        << out.toStdString();
    EXPECT_EQ(LatencyTimer(sim.Root()), QStringLiteral("16"));
    EXPECT_EQ(AdapterEntry(sim.Stop(), 1)["commands"].toArray(), QJsonArray());
}

}  // namespace
}  // namespace tl::test
