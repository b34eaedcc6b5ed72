// Faults in the field: an adapter lost at a chosen moment of the OBD section (ternlink-sim's
// deterministic faults), with and without coming back, with adapters that answer only a repeated
// command. Whatever happens, no verdict is given without an answer, the loss is reported, and a
// bus the run may have isolated is connected again whenever the adapter can be reached.
#include <gtest/gtest.h>

#include <QJsonArray>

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

}  // namespace
}  // namespace tl::test
