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
    // The program's own 5000 ms window.
    const ProgramResult r = RunProgram(
        {"--run", "supervisory", "--tree", "--json", json, "--report", report}, sim.Root());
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
    EXPECT_EQ(n2["unrecognised_bytes"].toInt(), 0);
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
            // The window reads the line at most every 100 ms: latencies are that coarse.
            EXPECT_LE(a["latency_ms"]["max"].toDouble(), 150.0);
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
}

}  // namespace
}  // namespace tl::test
