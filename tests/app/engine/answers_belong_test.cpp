// An answer counts only for the command it answers. Adapters that answer the way adapters in the
// field may (another command's answer, noise in a field, a field too short or too long, binary
// junk, an answer that arrives after its window) never give a verdict, a voltage or a relay state;
// and a bus left isolated by a run that was killed is put back on line by the next run.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "core/timers.h"
#include "support/signal_process.h"
#include "support/whole_run.h"

namespace tl::test {
namespace {

const QString kReconnect = QStringLiteral("#TRNLKX\r");

QJsonObject ReadJson(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

QJsonObject ResultAdapter(const QJsonObject& results, int com) {
    for (const auto& v : results.value("adapters").toArray())
        if (v.toObject().value("com_port").toInt() == com) return v.toObject();
    return {};
}

// The caption of the tree line with this key ("" when there is none).
QString Caption(const QString& out, const QString& key) {
    const QRegularExpression line(QStringLiteral("(?m)^TREE\t\\d+\t") +
                                  QRegularExpression::escape(key) + QStringLiteral("\t([^\t]*)\t"));
    const QRegularExpressionMatch m = line.match(out);
    return m.hasMatch() ? m.captured(1) : QString();
}

// --- Odd answers -----------------------------------------------------------------------------

struct OddAnswer {
    const char* name;
    char letter;         // the command whose answer is replaced
    const char* answer;  // sent as is
};
void PrintTo(const OddAnswer& c, std::ostream* os) {
    *os << c.name;
}

const char kVolts[] = "*M40300000400000003D4CCCCD\r\n";  // 2.75, 2.0, 0.05: a healthy bus

const OddAnswer kOddAnswers[] = {
    // Voltages
    {"VoltsAnsweredByIsolate", 'M', "*R\r\n"},
    {"VoltsAnsweredByReconnect", 'M', "*X\r\n"},
    {"VoltsAnsweredByVersion", 'M', "*V1.00\r\n"},
    {"VoltsAnsweredByCounts", 'M', "*C0001FFFF7FFF\r\n"},
    {"VoltsNonHex", 'M', "*MGHIJKLMNOPQRSTUVWXYZGHIJ\r\n"},
    {"VoltsShort", 'M', "*M40300000400000003D4CCCC\r\n"},
    {"VoltsLong", 'M', "*M40300000400000003D4CCCCD0\r\n"},
    {"VoltsBinary", 'M', "\x01\xfe\x80*\x7f\r\n"},
    // Version
    {"VersionAnsweredByIsolate", 'V', "*R\r\n"},
    {"VersionAnsweredByVoltages", 'V', kVolts},
    {"VersionShort", 'V', "*V1.0\r\n"},
    {"VersionLong", 'V', "*V1.00x\r\n"},
    {"VersionBinary", 'V', "\x01\xfe\x80\r\n"},
    // Isolate
    {"IsolateAnsweredByReconnect", 'R', "*X\r\n"},
    {"IsolateAnsweredByVersion", 'R', "*V1.00\r\n"},
    {"IsolateAnsweredByVoltages", 'R', kVolts},
    {"IsolateWithData", 'R', "*R00\r\n"},
    {"IsolateBinary", 'R', "*\x01\xfe\r\n"},
    // Reconnect
    {"ReconnectAnsweredByIsolate", 'X', "*R\r\n"},
    {"ReconnectAnsweredByVersion", 'X', "*V1.00\r\n"},
    {"ReconnectAnsweredByVoltages", 'X', kVolts},
    {"ReconnectWithData", 'X', "*XZ\r\n"},
    {"ReconnectBinary", 'X', "\xff\xfe\r\n"},
};

class OddAnswers : public ::testing::TestWithParam<OddAnswer> {};

// A healthy adapter on COM1 (firmware 1.00, 2.75/2.0/0.05 V), then the odd one on COM2 (its own
// firmware and voltages, one answer replaced).
TEST_P(OddAnswers, NoPassAndNoValueFromAnAnswerToSomethingElse) {
    const OddAnswer& c = GetParam();
    QJsonObject odd{{"com", 2},
                    {"serial", "TL000002"},
                    {"firmware", "2.00"},
                    {"voltages", QJsonArray{3.5, 3.0, 0.5}}};
    odd.insert("responses",
               QJsonObject{{QString(QLatin1Char(c.letter)), QString::fromLatin1(c.answer)}});
    const QJsonObject scenario{{"adapters", QJsonArray{QJsonObject{{"com", 1}}, odd}}};
    SimProcess sim;
    QString error;
    ASSERT_TRUE(sim.Start(QJsonDocument(scenario).toJson(), &error)) << error.toStdString();
    QTemporaryDir out;
    const QString json = out.filePath("r.json");
    const ProgramResult r =
        RunProgram({"--run", "obd", "--tree", "--json", json}, sim.Root(), 200, 100);
    const QJsonObject transcript = sim.Stop();
    ASSERT_TRUE(r.finished);
    SCOPED_TRACE(r.out.toStdString() + r.err.toStdString());
    const QJsonObject second = ResultAdapter(ReadJson(json), 2);
    const QString relay = second.value("relay").toString();

    // The healthy adapter is untouched by its neighbour.
    EXPECT_EQ(Caption(r.out, "OBDVOLT1"), "Pass - Retrieving N2 Bus Voltages");
    EXPECT_EQ(Caption(r.out, "N2POS1"), "N2 Pos =  2.7500 Volts");
    // No adapter shows another's values.
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(second.value("firmware").toString(), "1.00");
    EXPECT_FALSE(r.out.contains(QRegularExpression("\tN2POS2\t[^\t]*2\\.7500")));

    switch (c.letter) {
        case 'M':
            EXPECT_EQ(Caption(r.out, "OBDISO2"), "Pass - Isolating N2 Bus");
            EXPECT_EQ(Caption(r.out, "OBDVOLT2"), "Fail - Retrieving N2 Bus Voltages");
            EXPECT_TRUE(Caption(r.out, "N2POS2").isEmpty());
            EXPECT_TRUE(second.value("voltages").isNull() ||
                        second.value("voltages").isUndefined());
            EXPECT_EQ(relay, "connected");
            break;
        case 'V':
            // No version from it; the other steps answer for themselves.
            EXPECT_TRUE(Caption(r.out, "OBDVER2").isEmpty() ||
                        Caption(r.out, "OBDVER2") == "OBD Version: Version Corrupted")
                << Caption(r.out, "OBDVER2").toStdString();
            EXPECT_EQ(Caption(r.out, "N2POS2"), "N2 Pos =  3.5000 Volts");
            EXPECT_EQ(relay, "connected");
            break;
        case 'R':
            EXPECT_EQ(Caption(r.out, "OBDISO2"), "Fail - Isolating N2 Bus");
            EXPECT_TRUE(Caption(r.out, "OBDVOLT2").isEmpty());
            // The adapter obeyed the command it could not confirm: the bus is put back.
            EXPECT_EQ(relay, "connected");
            break;
        case 'X':
            EXPECT_EQ(Caption(r.out, "OBDVOLT2"), "Pass - Retrieving N2 Bus Voltages");
            EXPECT_EQ(Caption(r.out, "OBDREC2"), "Fail - Reconnecting N2 Bus");
            EXPECT_NE(relay, "connected") << "only \"*X\" says the bus is back on line";
            EXPECT_TRUE(r.err.contains("COM 2: Fail - Reconnecting N2 Bus"));
            break;
    }
    // What the adapter's own relay did: it obeyed every reconnect it heard.
    EXPECT_EQ(AdapterEntry(transcript, 2).value("relay").toString(), "connected");
    // Something to look at, except where only the version was unreadable.
    if (c.letter != 'V') {
        EXPECT_EQ(r.exitCode, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OddAnswers, ::testing::ValuesIn(kOddAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Late answers ----------------------------------------------------------------------------

struct LateCase {
    int delayMs;
    bool stuckRelay;
    std::string Name() const {
        return "Delay" + std::to_string(delayMs) + (stuckRelay ? "StuckRelay" : "");
    }
};
void PrintTo(const LateCase& c, std::ostream* os) {
    *os << c.Name();
}

class LateAnswers : public ::testing::TestWithParam<LateCase> {};

// With the real 400 ms windows: answers delayed around the window's end never shift onto the
// next command. A verdict that is given comes from the command's own answer.
TEST_P(LateAnswers, NoVerdictFromAShiftedAnswer) {
    const LateCase& c = GetParam();
    QJsonObject adapter{{"com", 1},
                        {"firmware", "4.56"},
                        {"voltages", QJsonArray{3.25, 2.5, 0.25}},
                        {"answer_delay_ms", c.delayMs}};
    if (c.stuckRelay) adapter.insert("reconnect_ack", false);
    SimProcess sim;
    QString error;
    ASSERT_TRUE(
        sim.Start(QJsonDocument(QJsonObject{{"adapters", QJsonArray{adapter}}}).toJson(), &error))
        << error.toStdString();
    QTemporaryDir out;
    const QString json = out.filePath("r.json");
    const ProgramResult r = RunProgram({"--run", "obd", "--tree", "--json", json}, sim.Root());
    const QJsonObject transcript = sim.Stop();
    ASSERT_TRUE(r.finished);
    SCOPED_TRACE(r.out.toStdString() + r.err.toStdString());
    const QJsonObject result = ResultAdapter(ReadJson(json), 1);

    const QString version = Caption(r.out, "OBDVER1");
    EXPECT_TRUE(version.isEmpty() || version == "OBD Version: 4.56") << version.toStdString();
    const QString volts = Caption(r.out, "OBDVOLT1");
    if (volts == "Pass - Retrieving N2 Bus Voltages") {
        EXPECT_EQ(Caption(r.out, "N2POS1"), "N2 Pos =  3.2500 Volts");
        EXPECT_EQ(Caption(r.out, "N2REF1"), "N2 Ref  =  0.2500 Volts");
    }
    EXPECT_FALSE(r.out.contains("0.0000 Volts"));
    EXPECT_FALSE(r.out.contains("Possible Fault"));
    const QString relay = AdapterEntry(transcript, 1).value("relay").toString();
    if (c.stuckRelay) {
        EXPECT_NE(result.value("relay").toString(), "connected");
        EXPECT_EQ(relay, "isolated");
        EXPECT_TRUE(
            r.err.contains("COM 1: Fail - Reconnecting N2 Bus; the N2 bus may still be "
                           "isolated"));
    } else {
        // Whatever was judged, the bus ends on line, and the results say so only when it is.
        EXPECT_EQ(relay, "connected");
        if (result.value("relay").toString() == "connected") {
            EXPECT_FALSE(r.out.contains("Fail - Reconnecting"));
        }
    }
    // Answers within the window pass as before.
    if (c.delayMs <= 350) {
        EXPECT_EQ(version, "OBD Version: 4.56");
        EXPECT_EQ(Caption(r.out, "OBDISO1"), "Pass - Isolating N2 Bus");
        EXPECT_EQ(volts, "Pass - Retrieving N2 Bus Voltages");
    }
}

std::vector<LateCase> AllLateCases() {
    std::vector<LateCase> cases;
    for (const int ms : {0, 350, 399, 401, 420, 450, 600}) cases.push_back({ms, false});
    for (const int ms : {0, 420, 600}) cases.push_back({ms, true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, LateAnswers, ::testing::ValuesIn(AllLateCases()),
                         [](const auto& info) { return info.param.Name(); });

// --- A run killed while the bus is isolated ---------------------------------------------------

// The program started against the simulator's root with a data folder of the test's.
class Program {
  public:
    Program(const QString& root, const QString& data, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TERNLINK_LISTEN_MS", "1500");
        p_.setProcessEnvironment(env);
        p_.start(QStringLiteral(TL_BIN_DIR "/TernlinkDiagN2"),
                 args + QStringList{"--device-root", root, "--data-dir", data});
        p_.waitForStarted();
    }
    ~Program() {
        if (p_.state() != QProcess::NotRunning) {
            SignalProcess(p_, SIGKILL);
            p_.waitForFinished(5000);
        }
    }
    bool Finish(int ms = 60000) { return p_.waitForFinished(ms); }
    QString Out() { return out_ += QString::fromUtf8(p_.readAllStandardOutput()); }
    QString Err() { return QString::fromUtf8(p_.readAllStandardError()); }
    int ExitCode() const { return p_.exitCode(); }
    QProcess& Process() { return p_; }

  private:
    QProcess p_;
    QString out_;
};

// The journal entry appears just before the isolate command leaves.
bool WaitForEntry(const QString& data) {
    return WaitUntil(
        [&] { return !QDir(data).entryList({"isolated-*.json"}, QDir::Files).isEmpty(); }, 5,
        20000);
}

const char kBusyBus[] = R"({"adapters":[{"com":1,"bus_bytes_per_second":200}]})";

TEST(KilledRun, TheNextRunPutsTheBusBackOnLineBeforeItListens) {
    SimProcess sim;
    QString error;
    ASSERT_TRUE(sim.Start(kBusyBus, &error)) << error.toStdString();
    QTemporaryDir data;
    {
        Program first(sim.Root(), data.path(), {"--run", "obd"});
        ASSERT_TRUE(WaitForEntry(data.path()));
        // Inside the isolate command's window: the command went out and was acknowledged.
        WaitMs(200);
        ASSERT_TRUE(SignalProcess(first.Process(), SIGKILL));
        ASSERT_TRUE(first.Finish(5000));
    }
    // What the setup check tells meanwhile.
    const ProgramResult setup = [&] {
        QProcess p;
        p.start(QStringLiteral(TL_BIN_DIR "/TernlinkDiagN2"),
                {"--check-setup", "--device-root", sim.Root(), "--data-dir", data.path()});
        p.waitForFinished(20000);
        return ProgramResult{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                             QString::fromUtf8(p.readAllStandardError()), true};
    }();
    EXPECT_TRUE(setup.out.contains("COM 1 (serial TL000001): the N2 bus may still be isolated"))
        << setup.out.toStdString();
    EXPECT_EQ(setup.exitCode, 1);

    Program second(sim.Root(), data.path(), {"--run", "supervisory", "--tree"});
    ASSERT_TRUE(second.Finish());
    const QString out = second.Out();
    const QJsonObject transcript = sim.Stop();
    SCOPED_TRACE(out.toStdString() + second.Err().toStdString());
    const QStringList commands = Commands(transcript, 1);
    EXPECT_EQ(Caption(out, "HEAL1"),
              "The N2 bus on COM 1 was left isolated by an earlier run that did not finish; it "
              "was put back on line");
    EXPECT_TRUE(
        out.contains("...  The N2 bus on COM 1 was left isolated by an earlier run that "
                     "did not finish; it was put back on line"))
        << "in the report too";
    EXPECT_EQ(Caption(out, "TEST21"), "Warning: COM  1 - Supervisory Controller Found");
    // The heal came before the listening: its node stands before the section's.
    EXPECT_LT(out.indexOf("\tHEAL1\t"), out.indexOf("\tTEST2\t"));
    ASSERT_GE(commands.size(), 2);
    EXPECT_TRUE(commands.contains("#TRNLKR\r"));
    EXPECT_EQ(commands.last(), kReconnect);
    EXPECT_EQ(AdapterEntry(transcript, 1).value("relay").toString(), "connected");
    EXPECT_TRUE(QDir(data.path()).entryList({"isolated-*.json"}, QDir::Files).isEmpty())
        << "the entry goes with the confirmed reconnect";
}

TEST(KilledRun, TheEntryOfARunStillGoingIsLeftAlone) {
    SimProcess sim;
    QString error;
    // The voltage answer comes late, so the first run holds the bus isolated a while.
    ASSERT_TRUE(sim.Start(
        R"({"adapters":[{"com":1,"bus_bytes_per_second":200,"answer_delay_ms":{"M":380,"X":380}}]})",
        &error))
        << error.toStdString();
    QTemporaryDir data;
    Program first(sim.Root(), data.path(), {"--run", "obd", "--tree"});
    ASSERT_TRUE(WaitForEntry(data.path()));
    Program second(sim.Root(), data.path(), {"--run", "supervisory", "--tree"});
    ASSERT_TRUE(second.Finish());
    ASSERT_TRUE(first.Finish());
    const QString out = second.Out();
    const QJsonObject transcript = sim.Stop();
    SCOPED_TRACE(out.toStdString() + first.Out().toStdString());
    EXPECT_FALSE(out.contains("HEAL")) << "the first run's entry is its own";
    EXPECT_EQ(first.ExitCode(), 0);
    EXPECT_EQ(Caption(first.Out(), "OBDVOLT1"), "Pass - Retrieving N2 Bus Voltages");
    EXPECT_EQ(Commands(transcript, 1).count(kReconnect), 1) << "only the first run's own";
    EXPECT_EQ(AdapterEntry(transcript, 1).value("relay").toString(), "connected");
    EXPECT_TRUE(QDir(data.path()).entryList({"isolated-*.json"}, QDir::Files).isEmpty());
}

}  // namespace
}  // namespace tl::test
