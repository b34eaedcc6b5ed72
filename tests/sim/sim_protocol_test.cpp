/*
 * Tests AdapterProtocol, the simulated adapter's command handler, and the Scenario JSON loader
 * that configures it. Each row edits a default AdapterScenario and then feeds byte strings to
 * Receive in order. Every read's reply is compared byte for byte. State carries over from read to
 * read: partial commands, relay state, copy counts and the loss fault. RelayIsolated, Obeyed,
 * TakeLoss, Losses and Transcript show that state afterwards. Scenario::FromJson is checked for
 * its defaults, for field parsing and for refusing bad values.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <functional>

#include "sim/adapter_protocol.h"
#include "sim/scenario.h"

namespace {

using tl::AdapterProtocol;
using tl::AdapterScenario;

const QByteArray kUnlock = "\r#KBDHOB\r";
// One attempt of the version routine: CR, unlock, request.
const QByteArray kVersionAttempt = "\r" + kUnlock + "#TRNLKV\r";

// An empty answer means the adapter says nothing in reply to that read.
struct Exchange {
    QByteArray send;
    QByteArray answer;
};

struct ProtocolCase {
    const char* name;
    std::function<void(AdapterScenario&)> scenario;
    std::vector<Exchange> exchanges;
    bool isolatedAtEnd;
};

// Rows print by their name in listings and failure messages, never as raw bytes.
void PrintTo(const ProtocolCase& row, std::ostream* os) {
    *os << row.name;
}

class Protocol : public ::testing::TestWithParam<ProtocolCase> {};

// One AdapterProtocol serves the whole row, so each exchange sees the state the earlier ones left.
// SCOPED_TRACE names the failing exchange by its index.
TEST_P(Protocol, AnswersByteForByte) {
    AdapterScenario s;
    GetParam().scenario(s);
    AdapterProtocol p(s);
    int step = 0;
    for (const Exchange& e : GetParam().exchanges) {
        SCOPED_TRACE(step++);
        EXPECT_EQ(p.Receive(e.send), e.answer);
    }
    EXPECT_EQ(p.RelayIsolated(), GetParam().isolatedAtEnd);
}

// In HealthyAdapter, R isolates the relay and X reconnects it, so the row ends not isolated. The
// unknown "$" letter gets no answer. CommandSplitAcrossReads answers only once the CR arrives. In
// IsolateAckLostRelayStillSwitches, R goes unanswered but still isolates. In
// StuckRelayNeitherObeysNorAnswersReconnect, the relay stays isolated through two X commands. A
// line without its leading "#" is not answered.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, Protocol,
    ::testing::Values(
        ProtocolCase{"HealthyAdapter",
                     [](AdapterScenario& s) {
                         // With these three voltages, the M request gets the fixed reply shown in
                         // the row below.
                         s.voltages = {12.0f, -12.0f, 1.0f};
                     },
                     {{kVersionAttempt, "*V1.00\r\n"},
                      {"#TRNLKM\r", "*M41400000C14000003F800000\r\n"},
                      {"#TRNLKC\r", "*C0960F6A000C8\r\n"},
                      {"#TRNLKR\r", "*R\r\n"},
                      {"#TRNLK$\r", ""},
                      {"#TRNLKX\r", "*X\r\n"}},
                     false},
        ProtocolCase{"CommandSplitAcrossReads",
                     [](AdapterScenario&) {},
                     {{"#TRN", ""}, {"LKR", ""}, {"\r", "*R\r\n"}},
                     true},
        ProtocolCase{"GenericFtdiIdentityAnswers",
                     [](AdapterScenario& s) { s.pid = 0x6001; },
                     {{kVersionAttempt, "*V1.00\r\n"}},
                     false},
        ProtocolCase{"AdapterWithoutObdStaysSilentAndKeepsItsRelay",
                     [](AdapterScenario& s) { s.pid = 0xDCB8; },
                     {{kVersionAttempt, ""}, {"#TRNLKR\r", ""}},
                     false},
        ProtocolCase{"Silent",
                     [](AdapterScenario& s) { s.silent = true; },
                     {{kVersionAttempt, ""}, {"#TRNLKM\r", ""}, {"#TRNLKR\r", ""}},
                     false},
        ProtocolCase{"IsolateAckLostRelayStillSwitches",
                     [](AdapterScenario& s) { s.isolateAck = false; },
                     {{"#TRNLKR\r", ""}, {"#TRNLKX\r", "*X\r\n"}, {"#TRNLKR\r", ""}},
                     true},
        ProtocolCase{"StuckRelayNeitherObeysNorAnswersReconnect",
                     [](AdapterScenario& s) { s.reconnectAck = false; },
                     {{"#TRNLKR\r", "*R\r\n"}, {"#TRNLKX\r", ""}, {"#TRNLKX\r", ""}},
                     true},
        ProtocolCase{
            "FixedResponsesReplaceTheAnswer",
            [](AdapterScenario& s) {
                // A fixed response only changes the text sent back. The R command still isolates
                // the relay, so the row ends isolated, and V, which has no fixed entry, keeps its
                // normal answer.
                s.responses.insert('M', "*M4140000\r\n");
                s.responses.insert('R', "R?");
            },
            {{"#TRNLKM\r", "*M4140000\r\n"}, {"#TRNLKR\r", "R?"}, {kVersionAttempt, "*V1.00\r\n"}},
            true},
        // Third attempt of the version routine: the unlocks in between do not break the run.
        ProtocolCase{"AnswerCopyThreeCountsRequestsAcrossUnlocks",
                     [](AdapterScenario& s) { s.answerCopy = 3; },
                     {{kVersionAttempt, ""},
                      {kVersionAttempt, ""},
                      {kVersionAttempt, "*V1.00\r\n"},
                      {kVersionAttempt, ""}},
                     false},
        ProtocolCase{"AnswerCopyIgnoredCopiesAreNotObeyed",
                     [](AdapterScenario& s) { s.answerCopy = 2; },
                     {{"#TRNLKR\r", ""},
                      {"#TRNLKM\r", ""},  // a different command starts a new run
                      {"#TRNLKR\r", ""},
                      {"#TRNLKR\r", "*R\r\n"}},
                     true},
        ProtocolCase{"LineFeedBeforeACommandIsSkipped",
                     [](AdapterScenario&) {},
                     {{"\n\n#TRNLKV\r", "*V1.00\r\n"}, {"TRNLKV\r", ""}},
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

// The loss fault: which command brings it, whether the adapter acts on that command first, and
// that it fires once (the adapter that came back works normally).
struct LossCase {
    const char* name;
    std::function<void(AdapterScenario&)> scenario;
    std::vector<Exchange> beforeLoss;  // the last of these brings the loss
    bool isolated;
    int obeyedR;
};

// Rows print by their name in listings and failure messages, never as raw bytes.
void PrintTo(const LossCase& row, std::ostream* os) {
    *os << row.name;
}

class ProtocolLoss : public ::testing::TestWithParam<LossCase> {};

// TakeLoss reports true only after the last exchange and then clears. After Reconnected the
// adapter works again, and both Losses and the transcript count exactly one loss.
TEST_P(ProtocolLoss, FiresOnItsCommandOnce) {
    const LossCase& c = GetParam();
    AdapterScenario s;
    c.scenario(s);
    AdapterProtocol p(s);
    for (size_t k = 0; k < c.beforeLoss.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(p.Receive(c.beforeLoss[k].send), c.beforeLoss[k].answer);
        EXPECT_EQ(p.TakeLoss(), k + 1 == c.beforeLoss.size());
    }
    EXPECT_EQ(p.RelayIsolated(), c.isolated);
    EXPECT_EQ(p.Obeyed('R'), c.obeyedR);
    EXPECT_EQ(p.Losses(), 1);
    p.Reconnected();
    // With answerCopy 2, the first copy of X after reconnecting is ignored, so only a copy count
    // of 1 answers here.
    EXPECT_EQ(p.Receive("#TRNLKX\r"), s.answerCopy == 1 ? "*X\r\n" : "");
    EXPECT_FALSE(p.TakeLoss());
    EXPECT_EQ(p.Transcript().value("losses").toInt(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ProtocolLoss,
    ::testing::Values(
        // Heard, neither obeyed nor answered; what followed in the same read is not heard.
        LossCase{"BeforeActing",
                 [](AdapterScenario& s) { s.loseOn = 'R'; },
                 {{kVersionAttempt, "*V1.00\r\n"}, {"#TRNLKR\r#TRNLKM\r", ""}},
                 false,
                 0},
        // The ignored first copy changes nothing; the obeyed second one is answered, then lost.
        LossCase{"AfterAnsweringTheCopyItObeys",
                 [](AdapterScenario& s) {
                     // The first R is the ignored copy. The second is obeyed and answered, and
                     // then the loss fires, leaving the relay isolated with one R obeyed.
                     s.loseOn = 'R';
                     s.loseAfterAnswer = true;
                     s.answerCopy = 2;
                 },
                 {{"#TRNLKR\r", ""}, {"#TRNLKR\r", "*R\r\n"}},
                 true,
                 1},
        // Counted over command lines: the unlock and the version request, then the isolation.
        LossCase{"AfterACountOfCommands",
                 [](AdapterScenario& s) { s.loseAfterCommands = 3; },
                 {{kVersionAttempt, "*V1.00\r\n"}, {"#TRNLKR\r", ""}},
                 false,
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The three tickles are split across two reads at byte 40 and are still counted as three. "junk\r"
// adds to bytes_received but is not listed among the commands. R leaves the relay isolated.
TEST(ProtocolTranscript, RecordsHashLinesBytesAndTicklesAcrossReads) {
    AdapterProtocol p(AdapterScenario{});
    const QByteArray tickles = tl::kTicklePayload.repeated(3);
    QByteArray all = kVersionAttempt + tickles.left(40);
    p.Receive(all);
    p.Receive(tickles.mid(40));
    p.Receive("#TRNLKR\rjunk\r");
    all += tickles.mid(40) + "#TRNLKR\rjunk\r";
    const QJsonObject t = p.Transcript();
    EXPECT_EQ(t["com"].toInt(), 1);
    EXPECT_EQ(t["bytes_received"].toInt(), all.size());
    EXPECT_EQ(t["tickles"].toInt(), 3);
    EXPECT_EQ(t["relay"].toString(), "isolated");
    EXPECT_EQ(t["commands"].toArray(), QJsonArray({"#KBDHOB\r", "#TRNLKV\r", "#TRNLKR\r"}));
}

TEST(ScenarioFile, DefaultsAndErrors) {
    tl::Scenario s;
    QString error;
    // An empty object yields one adapter with default com, pid and answerCopy values.
    ASSERT_TRUE(tl::Scenario::FromJson("{}", s, &error)) << error.toStdString();
    ASSERT_EQ(s.adapters.size(), 1);
    EXPECT_EQ(s.adapters[0].com, 1);
    EXPECT_EQ(s.adapters[0].pid, 0xDCBA);
    EXPECT_EQ(s.adapters[0].answerCopy, 1);

    // The pid arrives as a hex string and is stored as a number. The second adapter sets only com,
    // so it shows the defaults for driverBound and holdWith.
    ASSERT_TRUE(tl::Scenario::FromJson(
        R"({"adapters":[{"com":4,"vid":"0403","pid":"dcb9","held":true,"firmware":"2.1x",
            "voltages":[1,2,3],"isolate_ack":false,"reconnect_ack":false,"silent":true,
            "answer_copy":2,"bus_bytes_per_second":960,"responses":{"M":"*M\r"}},{"com":2}]})",
        s, &error))
        << error.toStdString();
    ASSERT_EQ(s.adapters.size(), 2);
    const tl::AdapterScenario& a = s.adapters[0];
    EXPECT_EQ(a.com, 4);
    EXPECT_EQ(a.pid, 0xDCB9);
    EXPECT_TRUE(a.held && a.silent && !a.isolateAck && !a.reconnectAck);
    EXPECT_EQ(a.firmware, "2.1x");
    EXPECT_EQ(a.voltages[2], 3.0f);
    EXPECT_EQ(a.answerCopy, 2);
    EXPECT_EQ(a.busBytesPerSecond, 960);
    EXPECT_EQ(a.responses.value('M'), "*M\r");
    EXPECT_EQ(s.adapters[1].com, 2);
    EXPECT_TRUE(s.adapters[1].driverBound);
    EXPECT_EQ(s.adapters[1].holdWith, QStringList({"lock_file", "flock"}));

    // The setup cases: no driver bound, a node this user may not open, a named holder.
    ASSERT_TRUE(tl::Scenario::FromJson(
        R"({"adapters":[{"com":1,"driver_bound":false},
                        {"com":2,"node_mode":"0660","node_group":"dialout"},
                        {"com":3,"holder":"screen","hold_with":["exclusive"]},
                        {"com":4,"stale_lock_file":true}]})",
        s, &error))
        << error.toStdString();
    EXPECT_FALSE(s.adapters[0].driverBound);
    EXPECT_EQ(s.adapters[1].nodeMode, "0660");
    EXPECT_EQ(s.adapters[1].nodeGroup, "dialout");
    EXPECT_EQ(s.adapters[2].holder, "screen");
    EXPECT_EQ(s.adapters[2].holdWith, QStringList({"exclusive"}));
    EXPECT_TRUE(s.adapters[3].staleLockFile);

    // '\0' and -1 are the unset values for loseOn and backAfterMs.
    EXPECT_EQ(s.adapters[1].loseOn, '\0');
    EXPECT_EQ(s.adapters[1].backAfterMs, -1);

    ASSERT_TRUE(tl::Scenario::FromJson(
        R"({"adapters":[{"lose_on":"M","lose_after_answer":true,"back_after_ms":250,
            "lose_after_commands":4,"remove_entry_after_ms":900}]})",
        s, &error))
        << error.toStdString();
    EXPECT_EQ(s.adapters[0].loseOn, 'M');
    EXPECT_TRUE(s.adapters[0].loseAfterAnswer);
    EXPECT_EQ(s.adapters[0].backAfterMs, 250);
    EXPECT_EQ(s.adapters[0].loseAfterCommands, 4);
    EXPECT_EQ(s.adapters[0].removeEntryAfterMs, 900);

    // Late answers: one delay for every command, or by command letter.
    ASSERT_TRUE(tl::Scenario::FromJson(
        R"({"adapters":[{"answer_delay_ms":420},{"com":2,"answer_delay_ms":{"M":600,"X":0}}]})", s,
        &error))
        << error.toStdString();
    // A single number applies to every letter. An object sets delays per letter, and letters it
    // leaves out, such as R, get 0.
    EXPECT_EQ(s.adapters[0].AnswerDelay('V'), 420);
    EXPECT_EQ(s.adapters[1].AnswerDelay('M'), 600);
    EXPECT_EQ(s.adapters[1].AnswerDelay('X'), 0);
    EXPECT_EQ(s.adapters[1].AnswerDelay('R'), 0);

    // Each entry must fail and fill in the error. Bad cases include a duplicate com, a fractional
    // com, a value beyond a type's range, an unknown hold method, a wrong JSON type, a
    // multi-letter command key, and a combination such as held together with an unbound driver.
    for (const char* bad :
         {"[", "[]", R"({"adapters":{}})", R"({"adapters":[{"com":0}]})",
          R"({"adapters":[{"com":1},{"com":1}]})", R"({"adapters":[{"vid":"xyz"}]})",
          R"({"adapters":[{"answer_copy":0}]})", R"({"adapters":[{"voltages":[1,2]}]})",
          R"({"adapters":[{"responses":{"MM":"x"}}]})", R"({"adapters":[{"held":"yes"}]})",
          R"({"adapters":[{"com":1.5}]})", R"({"adapters":[{"node_mode":"0999"}]})",
          R"({"adapters":[{"node_mode":"01777"}]})", R"({"adapters":[{"holder":"a/b"}]})",
          R"({"adapters":[{"holder":"a-name-far-too-long"}]})",
          R"({"adapters":[{"hold_with":["tape"]}]})", R"({"adapters":[{"hold_with":"flock"}]})",
          R"({"adapters":[{"held":true,"holder":"picocom"}]})",
          R"({"adapters":[{"driver_bound":false,"held":true}]})",
          // Numbers beyond every integer and every float are refused, not converted.
          R"({"adapters":[{"com":4.4e38}]})", R"({"adapters":[{"answer_copy":1e300}]})",
          R"({"adapters":[{"bus_bytes_per_second":-1e300}]})",
          R"({"adapters":[{"voltages":[4.4e38,2,0]}]})",
          R"({"adapters":[{"voltages":[2,-1e300,0]}]})", R"({"adapters":[{"lose_on":"RM"}]})",
          R"({"adapters":[{"back_after_ms":-2}]})", R"({"adapters":[{"lose_after_commands":-1}]})",
          R"({"adapters":[{"lose_after_answer":1}]})", R"({"adapters":[{"answer_delay_ms":-1}]})",
          R"({"adapters":[{"answer_delay_ms":1e300}]})",
          R"({"adapters":[{"answer_delay_ms":{"MX":5}}]})",
          R"({"adapters":[{"answer_delay_ms":"420"}]})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(tl::Scenario::FromJson(bad, s, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

}  // namespace
