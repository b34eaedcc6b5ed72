// Faults in the field: an adapter lost at a chosen moment of the OBD section (ternlink-sim's
// deterministic faults), with and without coming back, with adapters that answer only a repeated
// command. Whatever happens, no verdict is given without an answer, the loss is reported, and a
// bus the run may have isolated is connected again whenever the adapter can be reached.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QTimer>

#include "core/timers.h"
#include "support/demo_engine_fixture.h"
#include "support/signal_process.h"
#include "support/whole_run.h"

namespace tl::test {
namespace {

const QString kReconnect = QStringLiteral("#TRNLKX\r");

// Where the adapter is lost.
struct LossPoint {
    const char* name;
    const char* fault;  // scenario fields
    // Nodes that hold answers the adapter gave before it was lost.
    bool isolationPassed;
    bool voltagesPassed;
    // Whether the run sent the isolate command before the loss (so a reconnect is owed).
    bool isolateSent;
};

const LossPoint kLossPoints[] = {
    // The version is answered, then the adapter goes: the isolate command never leaves.
    {"before_isolate", R"("lose_on":"V","lose_after_answer":true)", false, false, false},
    {"after_isolate_ack", R"("lose_on":"R","lose_after_answer":true)", true, false, true},
    {"during_voltage_read", R"("lose_on":"M")", true, false, true},
    {"during_reconnect", R"("lose_on":"X")", true, true, true},
};

struct FaultCase {
    LossPoint point;
    bool comesBack;
    int answerCopy;
    std::string Name() const {
        return std::string(point.name) + (comesBack ? "_back" : "_gone") + "_copy" +
               std::to_string(answerCopy);
    }
};

// Rows print by their name in listings and failure messages, never as raw bytes.
void PrintTo(const FaultCase& row, std::ostream* os) {
    *os << row.Name();
}

std::vector<FaultCase> AllCases() {
    std::vector<FaultCase> cases;
    for (const LossPoint& p : kLossPoints)
        for (const bool back : {true, false})
            for (const int copy : {1, 2, 3}) cases.push_back({p, back, copy});
    return cases;
}

class FaultTable : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTable, NoVerdictWithoutAnAnswerAndTheBusComesBack) {
    const FaultCase& c = GetParam();
    const QByteArray scenario = QByteArray(R"({"adapters":[{"com":3,"answer_copy":)") +
                                QByteArray::number(c.answerCopy) + "," + c.point.fault +
                                (c.comesBack ? R"(,"back_after_ms":400)" : "") + "}]}";
    SimProcess sim;
    QString error;
    ASSERT_TRUE(sim.Start(scenario, &error)) << error.toStdString();
    // The adapter comes back well inside the bound the lost port is sought for.
    qputenv("TERNLINK_RESTORE_MS", "2500");
    const ProgramResult r = RunProgram({"--run", "obd", "--tree"}, sim.Root(), 200, 100);
    qunsetenv("TERNLINK_RESTORE_MS");
    const QJsonObject transcript = sim.Stop();
    ASSERT_TRUE(r.finished);
    const QStringList commands = Commands(transcript, 3);
    const QString relay = AdapterEntry(transcript, 3).value("relay").toString();
    SCOPED_TRACE("received " + commands.join(' ').toStdString() + "\nstderr:\n" +
                 r.err.toStdString());
    EXPECT_EQ(AdapterEntry(transcript, 3).value("losses").toInt(), 1);

    // The golden file holds the log, the tree and what the adapter heard.
    const QString golden = MaskDate(r.out) + QStringLiteral("ADAPTER\trelay=") + relay +
                           QStringLiteral("\tcommands=") + commands.join(QLatin1Char(' ')) +
                           QLatin1Char('\n');
    const QString diff =
        CompareGolden(QStringLiteral("fault_") + QString::fromStdString(c.Name()) + ".txt",
                      QString(golden).replace(QLatin1Char('\r'), QStringLiteral("\\r")));
    EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();

    EXPECT_EQ(r.exitCode, 1) << "a lost adapter is something to look at";
    // No message per attempt: the loss is the run's one finding, the unconfirmed reconnect at
    // most one line on standard error.
    EXPECT_FALSE(r.err.contains("Could Not Open Com"));
    EXPECT_FALSE(r.err.contains("Select a Valid Serial Port"));
    EXPECT_LE(r.err.count("Fail - Reconnecting N2 Bus"), 1);
    EXPECT_TRUE(r.out.contains("\tOBDLOST1\tFail - Ternlink Device Lost on COM 3\timg_alert\t255"))
        << "the adapter's own lost finding";
    // Verdicts only from answers given before the loss.
    EXPECT_EQ(r.out.contains("Pass - Isolating N2 Bus"), c.point.isolationPassed);
    EXPECT_EQ(r.out.contains("Pass - Retrieving N2 Bus Voltages"), c.point.voltagesPassed);
    EXPECT_FALSE(r.out.contains("0.0000 Volts"));
    EXPECT_FALSE(r.out.contains("Possible Fault: N2 Bus Not Connected"));

    if (!c.point.isolateSent) {
        EXPECT_EQ(commands.count(kReconnect), 0) << "nothing to reconnect";
        EXPECT_EQ(relay, "connected");
        EXPECT_FALSE(r.out.contains("Fail - Reconnecting N2 Bus"));
    } else if (c.comesBack) {
        EXPECT_EQ(relay, "connected") << "the adapter came back within the bound";
        EXPECT_EQ(commands.last(), kReconnect);
        EXPECT_FALSE(r.out.contains("Fail - Reconnecting N2 Bus"));
    } else {
        // Never reachable again: the reconnect could not be confirmed, and that is said.
        EXPECT_EQ(relay, "isolated");
        EXPECT_TRUE(r.out.contains("\tOBDREC1\tFail - Reconnecting N2 Bus\timg_alert\t255"));
        EXPECT_TRUE(r.out.contains("...  Fail - Reconnecting N2 Bus"));
        EXPECT_TRUE(
            r.err.contains("COM 3: Fail - Reconnecting N2 Bus; the N2 bus may still be "
                           "isolated"));
    }
}

INSTANTIATE_TEST_SUITE_P(Obd, FaultTable, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) { return info.param.Name(); });

// The program asked to end (SIGTERM, the window closed) at each phase of the OBD section: the
// request arrives as the adapter hears the first copy of a command. From then on the adapter
// hears nothing but the reconnect, and a bus the run may have isolated ends connected.
struct EndingCase {
    char phase;  // the command letter whose first copy brings the end request
    int answerCopy;
};

// Rows print by their name in listings and failure messages, never as raw bytes.
void PrintTo(const EndingCase& row, std::ostream* os) {
    *os << std::string(1, row.phase) + "_copy" + std::to_string(row.answerCopy);
}

class EndingPhases : public DemoEngineTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndingPhases, NothingButTheReconnectAfterTheRequestAndTheBusEndsConnected) {
    const EndingCase& c = GetParam();
    AdapterScenario a;
    a.com = 2;
    a.answerCopy = c.answerCopy;
    ASSERT_TRUE(StartDemo({a}));
    VirtualAdapter* adapter = demo_->Adapters().AdapterOnCom(2);
    ASSERT_NE(adapter, nullptr);
    const QByteArray trigger = QByteArray("#TRNLK") + c.phase + '\r';
    qsizetype heardAtRequest = -1;
    QObject::connect(adapter, &VirtualAdapter::CommandHeard, [&](const QByteArray& command) {
        if (heardAtRequest < 0 && command == trigger) {
            heardAtRequest = adapter->Protocol().Commands().size();
            RequestAbort();
        }
    });
    const DiagEngine::RunOutcome outcome = engine_->TernlinkTestAll(3);
    ResetAbort();
    WaitMs(30);  // the adapter serves from this thread's event loop

    const QList<QByteArray> heard = adapter->Protocol().Commands();
    QStringList all;
    for (const QByteArray& command : heard) all << QString::fromLatin1(command);
    SCOPED_TRACE("received " + all.join(' ').toStdString());
    ASSERT_GE(heardAtRequest, 1) << "the phase was reached";
    EXPECT_EQ(outcome, DiagEngine::RunOutcome::Aborted);
    for (qsizetype k = heardAtRequest; k < heard.size(); ++k)
        EXPECT_EQ(heard[k], kReconnect.toLatin1()) << "command " << k + 1 << " after the request";
    EXPECT_FALSE(adapter->Protocol().RelayIsolated());
    // The isolate command had left when the end was asked for: the reconnect went out.
    if (c.phase != 'V') {
        EXPECT_EQ(heard.last(), kReconnect.toLatin1());
    }
    // Nothing judged after the request.
    EXPECT_EQ(view_.Tree().Find("OBDVOLT1") != nullptr, c.phase == 'X');
}

std::vector<EndingCase> AllEndings() {
    std::vector<EndingCase> cases;
    for (const char phase : {'V', 'R', 'M', 'X'})
        for (const int copy : {1, 2, 3}) cases.push_back({phase, copy});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Obd, EndingPhases, ::testing::ValuesIn(AllEndings()),
                         [](const auto& info) {
                             return std::string(1, info.param.phase) + "_copy" +
                                    std::to_string(info.param.answerCopy);
                         });

// A second request while the reconnect is still going out (a relay that never confirms) ends
// the work at once: no further copies, no further windows.
TEST_F(DemoEngineTest, ASecondEndRequestEndsTheReconnectAtOnce) {
    AdapterScenario a;
    a.com = 2;
    a.reconnectAck = false;
    ASSERT_TRUE(StartDemo({a}));
    VirtualAdapter* adapter = demo_->Adapters().AdapterOnCom(2);
    QElapsedTimer sinceSecond;
    int reconnectsHeard = 0;
    QObject::connect(adapter, &VirtualAdapter::CommandHeard, [&](const QByteArray& command) {
        if (command == "#TRNLKM\r" && !AbortRequested()) RequestAbort();
        if (command == kReconnect.toLatin1() && ++reconnectsHeard == 2) {
            RequestAbort();
            sinceSecond.start();
        }
    });
    engine_->TernlinkTestAll(3);
    const qint64 after = sinceSecond.elapsed();
    EXPECT_TRUE(EndForced());
    ResetAbort();
    WaitMs(30);
    EXPECT_EQ(reconnectsHeard, 2) << "nothing more went out";
    EXPECT_LT(after, 60) << "no window ran on";
    EXPECT_TRUE(adapter->Protocol().RelayIsolated()) << "the stuck relay stays as it was";
}

// The same from outside, with the real windows: SIGTERM during the voltage read of an adapter
// whose relay never confirms the reconnect. The reconnect goes out after the signal; a second
// SIGTERM ends the program at once, and standard error names the port whose bus may still be
// isolated.
TEST(FieldFaults, SigtermReconnectsASecondOneEndsAtOnceAndAnUnconfirmedBusIsNamed) {
    SimProcess sim;
    QString error;
    ASSERT_TRUE(
        sim.Start(R"({"adapters":[{"com":3,"reconnect_ack":false,"responses":{"M":""}}]})", &error))
        << error.toStdString();
    QTemporaryDir data;
    QProcess p;
    p.start(QStringLiteral(TL_BIN_DIR "/TernlinkDiagN2"),
            {"--run", "obd", "--device-root", sim.Root(), "--data-dir", data.path()});
    ASSERT_TRUE(p.waitForStarted());
    // Version and isolation take about a second; the unanswered voltage read about four more.
    WaitMs(2500);
    test::SignalProcess(p, SIGTERM);
    EXPECT_FALSE(p.waitForFinished(1000)) << "the reconnect runs on after the first signal";
    QElapsedTimer clock;
    clock.start();
    test::SignalProcess(p, SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000));
    const qint64 afterSecond = clock.elapsed();
    const QJsonObject transcript = sim.Stop();
    const QStringList commands = Commands(transcript, 3);
    SCOPED_TRACE("received " + commands.join(' ').toStdString());
    EXPECT_LT(afterSecond, 500);
    EXPECT_EQ(p.exitCode(), 1);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(err.contains("COM 3: Fail - Reconnecting N2 Bus; the N2 bus may still be isolated"))
        << err.toStdString();
    ASSERT_FALSE(commands.isEmpty());
    EXPECT_EQ(commands.last(), kReconnect);
    const qsizetype firstReconnect = commands.indexOf(kReconnect);
    for (qsizetype k = firstReconnect; k < commands.size(); ++k) EXPECT_EQ(commands[k], kReconnect);
    EXPECT_EQ(AdapterEntry(transcript, 3).value("relay").toString(), "isolated");
}

// An adapter's device entry goes as the supervisory check starts: the device list shifts under
// the others. Each adapter is still reached by its own identity, so the one whose bus carries a
// controller's traffic is found, and the one that went is reported lost, in every later section.
TEST_F(DemoEngineTest, ADeviceEntryRemovedDuringTheRunShiftsNoVerdict) {
    AdapterScenario quiet;  // COM1, a silent bus
    AdapterScenario leaving;
    leaving.com = 2;
    leaving.serial = QStringLiteral("TL000002");
    AdapterScenario busy;
    busy.com = 3;
    busy.serial = QStringLiteral("TL000003");
    busy.busBytesPerSecond = 400;
    ASSERT_TRUE(StartDemo({quiet, leaving, busy}));
    engine_->listeningWindowMs = 300;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (view_.Tree().Find("TEST2SCAN")) {
            demo_->Adapters().AdapterOnCom(2)->RemoveEntry();
            watch.stop();
        }
    });
    watch.start(2);
    EXPECT_EQ(engine_->TernlinkTestAll(100), DiagEngine::RunOutcome::Completed);
    watch.stop();

    const auto caption = [&](const char* key) {
        const ResultNode* n = view_.Tree().Find(QString::fromLatin1(key));
        return n ? n->caption.toStdString() : std::string("<none>");
    };
    EXPECT_EQ(caption("TEST21"), "Pass: COM  1 - Supervisory Controller Not Found");
    EXPECT_EQ(caption("TEST22"), "Fail: COM  2 - Ternlink Device Lost");
    EXPECT_EQ(caption("TEST23"), "Warning: COM  3 - Supervisory Controller Found");
    // The OBD section: the adapter that went has its lost finding and nothing else; the others
    // their own readings.
    EXPECT_EQ(caption("OBDLOST2"), "Fail - Ternlink Device Lost on COM 2");
    EXPECT_EQ(caption("OBDVER2"), "<none>");
    EXPECT_EQ(caption("OBDISO2"), "<none>");
    EXPECT_EQ(caption("OBDVOLT1"), "Pass - Retrieving N2 Bus Voltages");
    EXPECT_EQ(caption("OBDVOLT3"), "Pass - Retrieving N2 Bus Voltages");
    EXPECT_TRUE(demo_->Adapters().AdapterOnCom(2)->Protocol().Commands().isEmpty())
        << "nothing was sent to the adapter that left";
}

}  // namespace
}  // namespace tl::test
