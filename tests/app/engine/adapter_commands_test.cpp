// The adapter command routines against virtual adapters: what goes on the wire, what comes back,
// and whether the port is left open or closed.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>
#include <optional>

#include "app/cli/memory_view.h"
#include "app/engine/adapter_commands.h"
#include "app/engine/diag_engine.h"
#include "obd/cls_obd_data.h"
#include "serial/c_serial_com_v2.h"
#include "settings/app_paths.h"
#include "sim/demo_session.h"
#include "support/demo_engine_fixture.h"

namespace tl::test {
namespace {

AdapterScenario OnCom1() {
    AdapterScenario a;
    a.com = 1;
    return a;
}

// Fixture over the demo engine, with one virtual adapter per test; the adapter's protocol object
// records what the program actually put on the wire.
class AdapterCommandsTest : public DemoEngineTest {
  protected:
    // One virtual adapter on COM1.
    bool Start(const AdapterScenario& adapter) { return StartDemo({adapter}); }
    // The protocol state of the virtual adapter on COM1. Valid only after Start succeeded, because
    // the adapter lookup by COM number returns null when no adapter sits there.
    const AdapterProtocol& Far() { return demo_->Adapters().AdapterOnCom(1)->Protocol(); }
    // Waits until the adapter has taken n bytes (the last send may still be on its way).
    bool FarReceived(qint64 n) {
        // Equality after the wait is deliberate: reaching n is not enough, and any byte beyond n
        // (an extra retry, a stray CR) fails the check.
        return WaitUntil([&] { return Far().BytesReceived() >= n; }, 10, 3000) &&
               Far().BytesReceived() == n;
    }

    AdapterCommands& Commands() { return engine_->Commands(); }
    bool PortOpen() { return engine_->Serial().ComPortOpen(); }
};

// --- Version -----------------------------------------------------------------------------

TEST_F(AdapterCommandsTest, VersionFromASilentAdapterIsEmptyAfterThreeUnlockAndRequestAttempts) {
    // A silent adapter hears everything but never answers, so every window of the routine runs
    // out.
    AdapterScenario a = OnCom1();
    a.silent = true;
    ASSERT_TRUE(Start(a));

    EXPECT_EQ(Commands().OBD_RetrieveVersionCOMPort(1, true, true), QString());

    // Each attempt: CR, the unlock text, then the request and the connection's own copies of it
    // after each silent window.
    const int copies = engine_->Serial().Retries() + 1;
    QList<QByteArray> expected;
    for (int attempt = 0; attempt < 3; ++attempt) {
        expected << "#KBDHOB\r";
        for (int c = 0; c < copies; ++c) expected << "#TRNLKV\r";
    }
    // Per attempt: a lone CR, the unlock text with a CR before and after (9 bytes), then each
    // 8-byte request. With two retries, copies is 3 and the total is 3 * (1 + 9 + 24) = 102. The
    // lone CRs do not appear among the recorded commands.
    const qint64 bytes = 3 * (1 + 9 + copies * 8);  // "\r", "\r#KBDHOB\r", "#TRNLKV\r"
    ASSERT_TRUE(FarReceived(bytes)) << Far().BytesReceived();
    EXPECT_EQ(Far().Commands(), expected);
    EXPECT_FALSE(PortOpen());
    // A silent adapter leads to an empty result, not to a message box.
    EXPECT_TRUE(prompter_.messages.isEmpty());
}

TEST_F(AdapterCommandsTest, VersionAnswerComesBackWithoutItsLineFeed) {
    AdapterScenario a = OnCom1();
    a.responses['V'] = "*VAB12\r\n";
    ASSERT_TRUE(Start(a));

    EXPECT_EQ(Commands().OBD_RetrieveVersionCOMPort(1, true, true), QStringLiteral("*VAB12\r"));
    // The first answer is accepted, so there is exactly one unlock and one request, with no
    // retries.
    EXPECT_EQ(Far().Commands(), (QList<QByteArray>{"#KBDHOB\r", "#TRNLKV\r"}));
    EXPECT_FALSE(PortOpen());
}

// --- Relay ---------------------------------------------------------------------------------

struct IsolateCase {
    const char* name;
    // The answer text, or nullopt to keep the scenario's default answer.
    std::optional<QByteArray> answer;  // replaces the adapter's answer to "#TRNLKR"
    // Expected return value of the isolate routine.
    bool result;
    // Expected relay flag afterwards.
    bool relayIsolate;
    // How many "#TRNLKR\r" commands the adapter must hear: 1 when the answer is accepted, 3 when
    // every try is rejected.
    int requests;
};
// Makes gtest print the case's name instead of a dump of the struct's bytes.
void PrintTo(const IsolateCase& c, std::ostream* os) {
    *os << c.name;
}

class IsolateTest : public AdapterCommandsTest,
                    public ::testing::WithParamInterface<IsolateCase> {};

TEST_P(IsolateTest, OnlyTheRelaysOwnAnswerCountsAndIsNotAskedAgain) {
    const IsolateCase& c = GetParam();
    AdapterScenario a = OnCom1();
    if (c.answer) a.responses['R'] = *c.answer;
    ASSERT_TRUE(Start(a));
    // Starts from false, so true afterwards can only come from an accepted answer.
    engine_->OBDData().SetRelayIsolate(false);

    EXPECT_EQ(Commands().OBD_N2BusIsolateCOMPort(1, true, true, true), c.result);
    EXPECT_EQ(engine_->OBDData().RelayIsolate(), c.relayIsolate);
    // Each request is 8 bytes and no unlock is counted here, e.g. 3 requests give 24 bytes.
    ASSERT_TRUE(FarReceived(8 * c.requests));
    EXPECT_EQ(Far().Commands(), QList<QByteArray>(c.requests, "#TRNLKR\r"));
}

// An answer that begins with "*" but is not "*R" is some other command's, or noise: the relay's
// state is not known from it, and the command is asked again.
INSTANTIATE_TEST_SUITE_P(
    Answers, IsolateTest,
    ::testing::Values(IsolateCase{"AdapterOwnAnswer", std::nullopt, true, true, 1},
                      IsolateCase{"OwnAnswerWithoutLineFeed", QByteArray("*R\r"), true, true, 1},
                      IsolateCase{"StarAndAnything", QByteArray("*whatever\r\n"), false, false, 3},
                      IsolateCase{"ReconnectAnswer", QByteArray("*X\r\n"), false, false, 3},
                      IsolateCase{"VersionAnswer", QByteArray("*V1.00\r\n"), false, false, 3},
                      IsolateCase{"OwnLetterWithData", QByteArray("*R1\r\n"), false, false, 3},
                      IsolateCase{"ThreeQuestionMarks", QByteArray("?R\r\n"), false, false, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdapterCommandsTest, VoltagesWithAWrongLengthAnswerAreAskedAgainAndChangeNothing) {
    AdapterScenario a = OnCom1();
    a.responses['M'] = "*M0123\r\n";
    ASSERT_TRUE(Start(a));
    clsOBDData& obd = engine_->OBDData();
    // Presets that a rejected answer must leave untouched; 1.5 is not what the scenario's voltages
    // would give.
    obd.SetVoltageN2Positive(1.5f);
    obd.SetVoltageN2Negative(1.5f);
    obd.SetVoltageN2Reference(1.5f);

    EXPECT_FALSE(Commands().OBD_RetrieveVoltagesCOMPort(1, true, true));
    // Three 8-byte requests, 24 bytes, and nothing else.
    ASSERT_TRUE(FarReceived(3 * 8));
    EXPECT_EQ(Far().Commands(), QList<QByteArray>(3, "#TRNLKM\r"));
    EXPECT_EQ(obd.VoltageN2Positive(), 1.5f);
    EXPECT_EQ(obd.VoltageN2Negative(), 1.5f);
    EXPECT_EQ(obd.VoltageN2Reference(), 1.5f);
}

TEST_F(AdapterCommandsTest, ADoubledVoltageAnswerCountsItsLastWholeCopy) {
    AdapterScenario a = OnCom1();
    // Two whole voltage lines in one answer; only the second one's values (2.75 and 0.05) may be
    // taken.
    a.responses['M'] = AdapterProtocol::VoltagesAnswer({1.0f, 2.0f, 3.0f}) +
                       AdapterProtocol::VoltagesAnswer({2.75f, 2.0f, 0.05f});
    ASSERT_TRUE(Start(a));
    EXPECT_TRUE(Commands().OBD_RetrieveVoltagesCOMPort(1, true, true));
    EXPECT_EQ(engine_->OBDData().VoltageN2Positive(), 2.75f);
    EXPECT_EQ(engine_->OBDData().VoltageN2Reference(), 0.05f);
    EXPECT_EQ(Far().Commands(), QList<QByteArray>{"#TRNLKM\r"});
}

TEST_F(AdapterCommandsTest, AnAnswerToAnEarlierCommandIsDiscardedAndCounted) {
    // The isolate's window holds a version answer that came late, then the relay's own answer.
    AdapterScenario a = OnCom1();
    // One reply to "#TRNLKR" holds a stray version line first and the relay's own "*R" after it.
    a.responses['R'] = "*V1.00\r\n*R\r\n";
    // The 'X' answer is a voltages line, which answers no pending command.
    a.responses['X'] = "*M41400000C14000003F800000\r\n";
    ASSERT_TRUE(Start(a));
    EXPECT_TRUE(Commands().OBD_N2BusIsolateCOMPort(1, true, true, false));
    EXPECT_TRUE(engine_->OBDData().RelayIsolate());
    // The stray version line must not be taken as the firmware version.
    EXPECT_TRUE(engine_->OBDData().VersionFirmware().isEmpty());
    EXPECT_EQ(Commands().TakeLateAnswers(), 1);
    // Taking the count resets it, so a second take right after gives 0.
    EXPECT_EQ(Commands().TakeLateAnswers(), 0);

    // Only a late answer: no acknowledgement, the relay still counts as isolated, no voltage.
    EXPECT_FALSE(Commands().OBD_N2BusIsolateCOMPort(1, false, false, true));
    EXPECT_TRUE(engine_->OBDData().RelayIsolate());
    // The stray voltages line is counted but never applied.
    EXPECT_EQ(engine_->OBDData().VoltageN2Positive(), 0.0f);
    EXPECT_EQ(Commands().TakeLateAnswers(), 3);
}

// --- Tickle --------------------------------------------------------------------------------

struct TickleCase {
    const char* name;
    // nullopt calls the overload with no count, whose default sends nothing.
    std::optional<qint16> count;  // nullopt: left out
    int tickles;
};
void PrintTo(const TickleCase& c, std::ostream* os) {
    *os << c.name;
}

class TickleTest : public AdapterCommandsTest, public ::testing::WithParamInterface<TickleCase> {};

TEST_P(TickleTest, SendsThePayloadBackToBackAsOftenAsAsked) {
    const TickleCase& c = GetParam();
    ASSERT_TRUE(Start(OnCom1()));
    const bool result = c.count ? Commands().TickleCOMPort(1, true, true, *c.count)
                                : Commands().TickleCOMPort(1, true, true);
    EXPECT_TRUE(result);
    // One tickle is 32 bytes, so 100 tickles make 3200 bytes on the wire.
    EXPECT_EQ(AdapterCommands::TicklePayload().size(), 32);
    EXPECT_TRUE(FarReceived(32 * c.tickles)) << Far().BytesReceived();
    EXPECT_EQ(Far().Tickles(), c.tickles);
    // Tickle bytes are counted as tickles and never parsed as command lines.
    EXPECT_TRUE(Far().Commands().isEmpty());
    EXPECT_FALSE(PortOpen());
}

INSTANTIATE_TEST_SUITE_P(Counts, TickleTest,
                         ::testing::Values(TickleCase{"Hundred", qint16(100), 100},
                                           TickleCase{"CountLeftOut", std::nullopt, 0},
                                           TickleCase{"Negative", qint16(-5), 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdapterCommandsTest, TickleOnAPortHeldElsewhereShowsOneBoxNotAHundred) {
    AdapterScenario a = OnCom1();
    // A held port has a flock and a lock file taken by the virtual adapter, so the program cannot
    // open it.
    a.held = true;
    ASSERT_TRUE(Start(a));
    // The routine still reports true, shows a single box for the failed open, and gives up instead
    // of trying once per tickle; not a byte arrives.
    EXPECT_TRUE(Commands().TickleCOMPort(1, true, true, 100));
    ASSERT_EQ(prompter_.messages.size(), 1);
    EXPECT_TRUE(prompter_.messages[0].text.startsWith("Could Not Open Com"));
    EXPECT_EQ(Far().BytesReceived(), 0);
}

// --- Open and close ------------------------------------------------------------------------

TEST_F(AdapterCommandsTest, EveryRoutineClosesOnlyAPortItOpenedAndWasAskedToClose) {
    ASSERT_TRUE(Start(OnCom1()));
    struct Routine {
        const char* name;
        std::function<void(bool open, bool close)> call;
    };
    AdapterCommands& cmd = Commands();
    const Routine routines[] = {
        {"Unlock", [&](bool o, bool c) { cmd.OBD_UnlockCOMPort(1, o, c); }},
        {"Version", [&](bool o, bool c) { cmd.OBD_RetrieveVersionCOMPort(1, o, c); }},
        {"Isolate", [&](bool o, bool c) { cmd.OBD_N2BusIsolateCOMPort(1, o, false, c); }},
        {"Counts", [&](bool o, bool c) { cmd.OBD_RetrieveCountsCOMPort(1, o, c); }},
        {"Voltages", [&](bool o, bool c) { cmd.OBD_RetrieveVoltagesCOMPort(1, o, c); }},
        {"Tickle", [&](bool o, bool c) { cmd.TickleCOMPort(1, o, c, 1); }},
    };
    struct Flags {
        bool open, close, openAfter;
    };
    // Cases: the test opens the port and the routine is asked to close it, which it must not do
    // since it did not open it; the routine opens it and is told to keep it; the routine opens it
    // and is told to close it.
    const Flags flags[] = {{false, true, true}, {true, false, true}, {true, true, false}};
    for (const Routine& r : routines) {
        for (const Flags& f : flags) {
            SCOPED_TRACE(testing::Message()
                         << r.name << " open " << f.open << " close " << f.close);
            // Resets only the connection's open flag before each case, so one case's state cannot
            // carry into the next.
            engine_->Serial().SetComPortOpen(false);
            if (!f.open) {
                // When the routine is not to open the port, the test opens COM1 itself at 9600
                // 8N1.
                ASSERT_TRUE(engine_->Serial().ComOpenWithParams(1, 9600, "N", 8, 1, true));
            }
            r.call(f.open, f.close);
            EXPECT_EQ(PortOpen(), f.openAfter);
        }
    }
    // All 18 calls (6 routines by 3 cases) pass without a single message box.
    EXPECT_TRUE(prompter_.messages.isEmpty());
}

// --- Relay with its information box --------------------------------------------------------

TEST_F(AdapterCommandsTest, TernlinkRelayWritesItsStepsIntoTheInformationBoxAndClosesThePort) {
    struct Row {
        const char* name;
        // True asks the relay to open, false asks it to close.
        bool open;
        // Whether the adapter acknowledges; without it the routine writes "FAIL".
        bool reconnectAck;
        // Every text the label takes, in order: it is cleared first, then grows step by step.
        QStringList labels;
    };
    const Row rows[] = {
        {"OpenAcknowledged",
         true,
         true,
         {"", "Relay Open...", "Relay Open...Success\r\n",
          "Relay Open...Success\r\nClosing Port\r\n",
          "Relay Open...Success\r\nClosing Port\r\nFinished\r\n"}},
        {"CloseOnAStuckRelay",
         false,
         false,
         {"", "Relay Close...", "Relay Close...FAIL \r\n",
          "Relay Close...FAIL \r\nClosing Port\r\n",
          "Relay Close...FAIL \r\nClosing Port\r\nFinished\r\n"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AdapterScenario a = OnCom1();
        a.reconnectAck = row.reconnectAck;
        // Drops the previous row's demo so each row starts a fresh adapter on COM1 from its own
        // scenario.
        demo_.reset();
        ASSERT_TRUE(Start(a));
        QStringList seen;
        Commands().infoLabelChanged = [&](const QString& text) { seen << text; };
        Commands().TernlinkRelay(1, row.open);
        EXPECT_EQ(seen, row.labels);
        EXPECT_EQ(Commands().InfoLabel(), row.labels.last());
        EXPECT_FALSE(PortOpen());
        // The callback captures the loop's local list, which goes away at the end of the
        // iteration, so it is cleared before then.
        Commands().infoLabelChanged = nullptr;
    }
}

}  // namespace
}  // namespace tl::test
