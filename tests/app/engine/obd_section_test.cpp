// The on-board diagnostics section: whole headless runs against ternlink-sim (golden log and
// tree, and what each adapter received), the number formats it writes, and the bus put back on
// line when the program ends in the middle of it.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>

#include "app/cli/memory_view.h"
#include "app/engine/diag_engine.h"
#include "core/text_format.h"
#include "core/timers.h"
#include "serial/c_serial_com_v2.h"
#include "sim/demo_session.h"
#include "support/whole_run.h"

namespace tl::test {
namespace {

const QString kReconnect = QStringLiteral("#TRNLKX\r");

struct ObdRun {
    const char* name;
    const char* scenario;
    int exitCode;
    // Per adapter in scenario order: "com:relay:reconnects", the relay as the transcript ends
    // and how many reconnect commands the adapter received.
    const char* adapters;
};

// Rows print by their name in listings and failure messages, never as raw bytes.
void PrintTo(const ObdRun& row, std::ostream* os) {
    *os << row.name;
}

class ObdRuns : public ::testing::TestWithParam<ObdRun> {};

TEST_P(ObdRuns, LogTreeAndTranscriptAreRight) {
    const ObdRun& run = GetParam();
    SimProcess sim;
    QString error;
    ASSERT_TRUE(sim.Start(run.scenario, &error)) << error.toStdString();
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("report.txt"));
    const ProgramResult r =
        RunProgram({"--run", "obd", "--tree", "--report", saved}, sim.Root(), 200, 100);
    const QJsonObject transcript = sim.Stop();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, run.exitCode) << r.err.toStdString();
    const QString diff = CompareGolden(QString::fromLatin1(run.name) + ".txt", MaskDate(r.out));
    EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
    // The saved report is the log the golden file holds, line for line (so every finding the
    // golden's log shows is in what the technician hands over).
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString report = QString::fromUtf8(file.readAll());
    EXPECT_EQ(MaskDate(report).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
              MaskDate(r.out.left(r.out.indexOf(QStringLiteral("TREE\t")))))
        << report.toStdString();
    // An unconfirmed reconnect is said on standard error as well, with its port.
    EXPECT_EQ(r.out.contains("Fail - Reconnecting N2 Bus"),
              r.err.contains("Fail - Reconnecting N2 Bus; the N2 bus may still be isolated"))
        << r.err.toStdString();

    for (const QString& entry : QString::fromLatin1(run.adapters).split(QLatin1Char(','))) {
        const QStringList f = entry.split(QLatin1Char(':'));
        ASSERT_EQ(f.size(), 3) << entry.toStdString();
        const int com = f[0].toInt();
        const QStringList commands = Commands(transcript, com);
        SCOPED_TRACE("COM" + f[0].toStdString() + " received " +
                     commands.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(AdapterEntry(transcript, com).value("relay").toString(), f[1]);
        EXPECT_EQ(commands.count(kReconnect), f[2].toInt());
        // The reconnect is the last thing an isolated adapter hears.
        if (f[2].toInt() > 0) {
            EXPECT_EQ(commands.last(), kReconnect);
        }
    }
}

// Voltage answers built from the bits of singles: N2+, N2-, reference.
#define VOLTS(p, n, r) R"({"adapters":[{"com":3,"responses":{"M":"*M)" p n r R"(\r\n"}}]})"

INSTANTIATE_TEST_SUITE_P(
    Section, ObdRuns,
    ::testing::Values(
        ObdRun{"obd_healthy", R"({"adapters":[{"com":3}]})", 0, "3:connected:1"},
        ObdRun{"obd_n2neg_below_band", R"({"adapters":[{"com":3,"voltages":[2.75,1.85,0.05]}]})", 1,
               "3:connected:1"},
        ObdRun{"obd_bias_030", R"({"adapters":[{"com":3,"voltages":[2.3,2.0,0.05]}]})", 1,
               "3:connected:1"},
        ObdRun{"obd_bias_010", R"({"adapters":[{"com":3,"voltages":[2.1,2.0,0.05]}]})", 1,
               "3:connected:1"},
        // 1.22f - 0.30f rounds to the stored 0.92f exactly (checked below).
        ObdRun{"obd_bias_equals_high", R"({"adapters":[{"com":3,"voltages":[1.22,0.30,0.05]}]})", 1,
               "3:connected:1"},
        ObdRun{"obd_bias_150", R"({"adapters":[{"com":3,"voltages":[3.5,2.0,0.05]}]})", 1,
               "3:connected:1"},
        ObdRun{"obd_bias_overrange", R"({"adapters":[{"com":3,"voltages":[5.0,0.0,0.05]}]})", 1,
               "3:connected:1"},
        ObdRun{"obd_all_zero", R"({"adapters":[{"com":3,"voltages":[0,0,0]}]})", 1,
               "3:connected:1"},
        ObdRun{"obd_all_one", R"({"adapters":[{"com":3,"voltages":[1,1,1]}]})", 1, "3:connected:1"},
        ObdRun{"obd_pos_neg_zero_ref_half", R"({"adapters":[{"com":3,"voltages":[0,0,0.5]}]})", 1,
               "3:connected:1"},
        ObdRun{"obd_negative_values", R"({"adapters":[{"com":3,"voltages":[-1.5,-0.25,-0.05]}]})",
               1, "3:connected:1"},
        ObdRun{"obd_version_corrupted", R"({"adapters":[{"com":3,"responses":{"V":"*V1.0\r\n"}}]})",
               0, "3:connected:1"},
        ObdRun{"obd_first_fails_isolation",
               R"({"adapters":[{"com":1,"isolate_ack":false},{"com":2}]})", 1,
               "1:connected:1,2:connected:0"},
        ObdRun{"obd_port_in_use_then_obd", R"({"adapters":[{"com":1,"held":true},{"com":2}]})", 1,
               "1:connected:0,2:connected:1"},
        ObdRun{"obd_malformed_voltages",
               R"({"adapters":[{"com":3,"responses":{"M":"*M4030000040000000\r\n"}}]})", 1,
               "3:connected:1"},
        ObdRun{"obd_infinite_voltage", VOLTS("7F800000", "40000000", "3D4CCCCD"), 1,
               "3:connected:1"},
        ObdRun{"obd_nan_reference", VOLTS("40300000", "40000000", "7FC00000"), 1, "3:connected:1"},
        // Both finite, but their difference is beyond a single.
        ObdRun{"obd_difference_overflows", VOLTS("7F000000", "FF000000", "00000000"), 1,
               "3:connected:1"},
        ObdRun{"obd_stuck_relay", R"({"adapters":[{"com":3,"reconnect_ack":false}]})", 1,
               "3:isolated:12"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ObdRuns, BiasEqualToTheStoredHighLimitIsExactInSingles) {
    const float pos = 1.22f, neg = 0.30f;
    EXPECT_EQ(pos - neg, 0.92f);
}

// The value formats of the voltage report: " ##0.0000" and "#0.000", rounded half away from
// zero on the value the single holds.
TEST(ObdFormats, Table) {
    struct Row {
        float value;
        const char* f4;
        const char* f3;
    };
    const Row rows[] = {
        {2.75f, " 2.7500", "2.750"},
        {0.05f, " 0.0500", "0.050"},
        {0.0f, " 0.0000", "0.000"},
        {-0.0f, " 0.0000", "0.000"},
        {-1.5f, " -1.5000", "-1.500"},
        {-0.25f, " -0.2500", "-0.250"},
        {123.456f, " 123.4560", "123.456"},
        {1234.5f, " 1234.5000", "1234.500"},
        // True ties in binary: m/32 for four decimals, m/16 for three.
        {0.03125f, " 0.0313", "0.031"},
        {-0.03125f, " -0.0313", "-0.031"},
        {0.0625f, " 0.0625", "0.063"},
        {-0.0625f, " -0.0625", "-0.063"},
        {2.5625f, " 2.5625", "2.563"},
        {0.00005f, " 0.0000", "0.000"},  // the single is just below the half
        {0.0005f, " 0.0005", "0.001"},   // the single is just above the half
        {0.7499999f, " 0.7500", "0.750"},
        {-0.00001f, " -0.0000", "-0.000"},
        {9.99995f, " 10.0000", "10.000"},  // the single lies above 9.99995: a new digit
        {16777216.0f, " 16777216.0000", "16777216.000"},
        {3.0e10f, " 30000001024.0000", "30000001024.000"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ((QLatin1Char(' ') + FormatFixed(r.value, 4)).toStdString(), r.f4);
        EXPECT_EQ(FormatFixed(r.value, 3).toStdString(), r.f3);
    }
}

TEST(ObdFormats, VersionAnswers) {
    const QPair<QString, QString> rows[] = {
        {"*V1.00\r", "1.00"},
        {"*V1.0\r", "Version Corrupted"},
        {"*X1.00\r", "Version Corrupted"},
        {"V*1.00\r", "Version Corrupted"},
        // Only a whole answer is a version: no four characters taken from a longer text.
        {"*V1.0012", "Version Corrupted"},
        {"*V1.00x\r", "Version Corrupted"},
        {"<No Response>", "Version Corrupted"},
    };
    for (const auto& [answer, version] : rows)
        EXPECT_EQ(DiagEngine::ParseOBDVersion(answer), version) << answer.toStdString();
}

class NoBoxes : public Prompter {
  public:
    MsgAnswer MessageBox(const QString&, const QString&, MsgIcon, MsgButtons) override {
        return MsgAnswer::Ok;
    }
    void ShowSerialConfigDialog() override {}
};

// The program ending while the bus is isolated (the window closed during the voltage read):
// the run stops there, and the bus is put back on line with one reconnect.
TEST(ObdEnding, AbortDuringTheVoltageReadReconnectsTheBus) {
    Scenario scenario;
    QString error;
    // The voltage request is never answered, so the read waits until the program ends.
    ASSERT_TRUE(
        Scenario::FromJson(R"({"adapters":[{"com":2,"responses":{"M":""}}]})", scenario, &error))
        << error.toStdString();
    auto demo = DemoSession::Start(scenario, &error);
    ASSERT_TRUE(demo) << error.toStdString();
    VirtualAdapter* adapter = demo->Adapters().AdapterOnCom(2);
    ASSERT_NE(adapter, nullptr);
    const auto relay = [adapter] {
        return adapter->Protocol().Transcript().value("relay").toString();
    };
    const auto received = [adapter] {
        QStringList out;
        for (const auto& v : adapter->Protocol().Transcript().value("commands").toArray())
            out << v.toString();
        return out;
    };

    MemoryResultsView view;
    NoBoxes boxes;
    auto engine = std::make_unique<DiagEngine>(view, boxes);
    engine->listeningWindowMs = 50;
    engine->Serial().SetResponseWaitTime(100);
    // End the program once the voltages have been asked for.
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (relay() == "isolated" && received().contains("#TRNLKM\r")) {
            watch.stop();
            RequestAbort();
        }
    });
    watch.start();
    const DiagEngine::RunOutcome outcome = engine->TernlinkTestAll(3);
    watch.stop();
    engine.reset();
    ResetAbort();

    EXPECT_EQ(outcome, DiagEngine::RunOutcome::Aborted);
    WaitMs(50);  // the adapter serves from this thread's event loop
    const QStringList commands = received();
    EXPECT_EQ(relay(), "connected") << commands.join(' ').toStdString();
    EXPECT_EQ(commands.count(kReconnect), 1) << commands.join(' ').toStdString();
    EXPECT_EQ(commands.last(), kReconnect);
    EXPECT_EQ(view.Tree().Find("OBDVOLT1"), nullptr);
}

}  // namespace
}  // namespace tl::test
