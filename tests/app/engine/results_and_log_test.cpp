// The results tree, the run log and the steps every run shares.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "app/cli/command_line.h"
#include "app/cli/memory_view.h"
#include "app/engine/diag_engine.h"
#include "app/engine/system_routines.h"
#include "core/version.h"

namespace tl {
namespace {

// Answers Ok to every message box and opens no serial dialog, so engine steps never wait on a
// user.
class SilentPrompter : public Prompter {
  public:
    MsgAnswer MessageBox(const QString&, const QString&, MsgIcon, MsgButtons) override {
        return MsgAnswer::Ok;
    }
    void ShowSerialConfigDialog() override {}
};

// Every test gets its own view, prompter and engine. The engine is declared after the other two
// because it is built with references to them, and members are constructed in declaration order.
struct EngineFixture : ::testing::Test {
    MemoryResultsView view;
    SilentPrompter prompter;
    DiagEngine engine{view, prompter};
    EngineFixture() {
        // A fixed date line, so the log's "Date:" line can be compared exactly.
        engine.dateLine = [] { return QStringLiteral("12/12/2026 - 1:02:03 PM"); };
    }
};

// The idle tree holds two nodes: the root APPL, whose caption carries VersionText(), and the
// prompt node OBD--End one level below it.
TEST_F(EngineFixture, IdleTreeHoldsRootAndPrompt) {
    engine.ShowIdleTree();
    EXPECT_EQ(
        view.Tree().Format(),
        QStringLiteral("TREE\t0\tAPPL\tTernlink N2 Diagnostic Utility - Version %1\ttln2\t-\t1\n"
                       "TREE\t1\tOBD--End\tSelect a Diagnostic Test from the Menu Above\t"
                       "img_n2analyze\t-\t0\n")
            .arg(VersionText()));
}

// Text left in the log beforehand is dropped. StartOfRun writes the caption, the date line and an
// empty line, then the project block, which is only its heading and an empty line when no field is
// filled.
TEST_F(EngineFixture, RunLogStartsWithCaptionDateAndOneEmptyLineWhateverItHeld) {
    view.AppendToRunLog(QStringLiteral("left over from before"), true, false);
    engine.StartOfRun();
    const QString log = view.RunLog();
    EXPECT_TRUE(log.startsWith(RootCaption() + "\r\nDate: 12/12/2026 - 1:02:03 PM\r\n\r\n"
                                               "Project Information:\r\n\r\n"))
        << log.toStdString();
    EXPECT_FALSE(log.contains("left over"));
}

// The arguments are text, newline, clear. Trace: "a" is appended; the next call clears it and
// writes "b\r\n"; then "\r\n" is added; the last call adds nothing. The result is "b\r\n\r\n".
TEST_F(EngineFixture, AppendToRunLogOrderOfClearTextNewline) {
    view.AppendToRunLog("a", false, false);
    view.AppendToRunLog("b", true, true);   // clear first, then text, then CR LF
    view.AppendToRunLog("", true, false);   // an empty line
    view.AppendToRunLog("", false, false);  // nothing at all
    EXPECT_EQ(view.RunLog(), QStringLiteral("b\r\n\r\n"));
}

// An empty value writes neither the caption nor CR LF; this is how unfilled project fields stay
// out of the block.
TEST_F(EngineFixture, AppendRunLogFieldWritesNothingForAnEmptyValue) {
    AppendRunLogField(view, "  City:        ", "");
    EXPECT_EQ(view.RunLog(), QString());
    AppendRunLogField(view, "  City:        ", "Oakville");
    EXPECT_EQ(view.RunLog(), QStringLiteral("  City:        Oakville\r\n"));
}

// StartOfRun removes every node of the earlier run and keeps only the root, so the count is 1.
TEST_F(EngineFixture, SecondRunShowsNoNodeOfTheFirst) {
    engine.StartOfRun();
    view.AddResultNode("APPL", "TEST1", "Test - first run", "info");
    engine.EndOfRun();
    engine.StartOfRun();
    EXPECT_EQ(view.Tree().Count(), 1);
    EXPECT_NE(view.Tree().Find("APPL"), nullptr);
}

// EndOfRun adds the COMPLETE node with a checkmark, sets the status text compared here, marks a
// report as present and clears DataChanged.
TEST_F(EngineFixture, EndOfRunClosesTreeAndMarksReport) {
    engine.ProjectRecord().DataChanged = true;
    engine.StartOfRun();
    engine.EndOfRun();
    const ResultNode* done = view.Tree().Find("COMPLETE");
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->caption, "All Tests Completed");
    EXPECT_EQ(done->image, "img_checkmark");
    EXPECT_EQ(view.StatusText(), "Finshed");
    EXPECT_TRUE(engine.ReportPresent());
    EXPECT_FALSE(engine.ProjectRecord().DataChanged);
}

// Timer1_Timer is called with the elapsed time. At 500 ms the node turns red; at 1000 ms its
// colour is cleared again (nullopt).
TEST_F(EngineFixture, BlinkTurnsRedThenRestoresAndStopsTicking) {
    engine.StartOfRun();
    view.AddResultNode("APPL", "TEST2SCAN", " Scanning ... Please Wait", "");
    engine.BeginBlink("TEST2SCAN");
    EXPECT_TRUE(engine.Timer1().Enabled());
    EXPECT_EQ(engine.Timer1().Interval(), 500);

    engine.Timer1_Timer(500);
    EXPECT_EQ(view.NodeColour("TEST2SCAN"), std::optional<quint32>(kColourRed));
    engine.Timer1_Timer(1000);
    EXPECT_EQ(view.NodeColour("TEST2SCAN"), std::nullopt);

    // Real ticks arrive through the event loop while a wait runs.
    int ticks = 0;
    // WaitMs runs the event loop, so in 1100 ms at a 500 ms interval at least two Tick signals
    // arrive. After StopBlinkTimer, 700 ms bring none.
    QObject::connect(&engine.Timer1(), &PeriodicTimer::Tick, [&] { ++ticks; });
    WaitMs(1100);
    EXPECT_GE(ticks, 2);
    engine.StopBlinkTimer();
    const int after = ticks;
    WaitMs(700);
    EXPECT_EQ(ticks, after);
}

// After the timer is restarted at 50 ms, a tick reported at 50 ms leaves the node uncoloured,
// unlike the 500 ms tick above.
TEST_F(EngineFixture, TickAtShortIntervalDoesNothing) {
    engine.StartOfRun();
    view.AddResultNode("APPL", "TEST2SCAN", " Scanning ... Please Wait", "");
    engine.BeginBlink("TEST2SCAN");
    engine.StartBlinkTimer(50, false);
    engine.Timer1_Timer(50);
    EXPECT_EQ(view.NodeColour("TEST2SCAN"), std::nullopt);
}

// A blank goes before zero and positive numbers. That is why "Found " + Padded(1) has two blanks
// before the 1.
TEST(Padded, BlankBeforeNonNegativeMinusBeforeNegative) {
    EXPECT_EQ(Padded(3), " 3");
    EXPECT_EQ(Padded(0), " 0");
    EXPECT_EQ(Padded(-1), "-1");
    EXPECT_EQ("Found " + Padded(1) + " - Ternlink Devices", "Found  1 - Ternlink Devices");
}

// A green node with a checkmark needs no attention; an olive colour does. Once B is removed, a
// warning image alone is enough again.
TEST(TreeFormat, AttentionFromWarningImagesAndNonGreenColours) {
    ResultTree t;
    t.Add("", "APPL", "root", "tln2");
    t.Add("APPL", "A", "ok", "img_checkmark");
    t.Find("A")->colour = kColourGreen;
    EXPECT_FALSE(t.NeedsAttention());
    t.Add("APPL", "B", "olive", "");
    t.Find("B")->colour = kColourOlive;
    EXPECT_TRUE(t.NeedsAttention());
    t.Remove("B");
    t.Add("APPL", "C", "warn", "img_warning");
    EXPECT_TRUE(t.NeedsAttention());
}

// A new Countdown has 0 remaining. Arming it again after 150 ms restarts the full 300 ms rather
// than keeping the roughly 150 ms left. The 290 to 400 ms bounds allow for timer slack.
TEST(Countdown, RunsOutAndRestartsFromFullDuration) {
    Countdown c;
    EXPECT_EQ(c.TimeRemaining(), 0);
    c.Arm(300);
    EXPECT_GT(c.TimeRemaining(), 250);
    WaitMs(150);
    c.Arm(300);  // restart before it ran out
    EXPECT_GT(c.TimeRemaining(), 250);
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(WaitForCountdown(c));
    EXPECT_EQ(c.TimeRemaining(), 0);
    EXPECT_GE(t.elapsed(), 290);
    EXPECT_LT(t.elapsed(), 400);
}

// The abort from the 50 ms single-shot ends the first 5 s wait early with false. The flag stays
// set, so the second wait also returns false at once. ResetAbort clears it so later waits run in
// full.
TEST(Waits, AbortEndsAWaitAtOnceAndLaterWaitsReturnAtOnce) {
    QTimer::singleShot(50, [] { RequestAbort(); });
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(WaitMs(5000));
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_FALSE(WaitMs(5000));
    EXPECT_LT(t.elapsed(), 1000);
    ResetAbort();
}

// Rows give platform id, major, minor, the expected name and the win7 flag. Unlisted NT versions
// give "Windows NT", and id 3 gives an empty name.
TEST(WindowsVersionName, Table) {
    struct Row {
        quint32 id, major, minor;
        const char* name;
        bool win7;
    } rows[] = {
        {0, 9, 9, "Win32s on Windows 3.1", false},
        {1, 4, 0, "Windows 95", false},
        {1, 4, 90, "Windows Me", false},
        {1, 4, 10, "Windows 98", false},
        {2, 3, 51, "Windows NT 3.5", false},
        {2, 4, 0, "Windows NT 4.0", false},
        {2, 5, 0, "Windows 2000", false},
        {2, 5, 1, "Windows XP", false},
        {2, 5, 2, "Windows Server 2003", false},
        {2, 6, 0, "Windows Vista/Server 2008", false},
        {2, 6, 1, "Windows 7/Server 2008 R2", true},
        {2, 6, 2, "Windows NT", false},
        {2, 5, 3, "Windows NT", false},
        {2, 10, 0, "Windows NT", false},
        {3, 6, 1, "", false},
    };
    for (const auto& r : rows) {
        // Each row starts the flag at the opposite of its expected value, so the test shows the
        // function writes it both to true and to false.
        bool win7 = !r.win7;
        EXPECT_EQ(WindowsVersionName(r.id, r.major, r.minor, win7), QString(r.name))
            << r.id << "." << r.major << "." << r.minor;
        EXPECT_EQ(win7, r.win7) << r.name;
    }
    // Even though the flag starts true, the query here is expected to give the fallback text and
    // clear it.
    bool win7 = true;
    EXPECT_EQ(GetWindowsVersionName(win7), "Unable to identify your version of Windows.");
    EXPECT_FALSE(win7);
}

TEST(CommandLineParse, ModesAndBadUsage) {
    // A dummy "p" is put first because Parse takes the whole argument list, program name included.
    auto parse = [](QStringList a) { return CommandLine::Parse(QStringList{"p"} + a); };
    EXPECT_EQ(parse({}).mode, CommandLine::Mode::Window);
    EXPECT_EQ(parse({"--version"}).mode, CommandLine::Mode::Version);
    EXPECT_EQ(parse({"--help"}).mode, CommandLine::Mode::Help);
    // --project takes Field=Value split at the '='; the value keeps its comma and blank.
    const CommandLine run = parse({"--run", "obd", "--tree", "--project", "City=Oakville, ON",
                                   "--report", "r.txt", "--demo", "--data-dir", "/tmp/d"});
    EXPECT_EQ(run.mode, CommandLine::Mode::Run);
    EXPECT_EQ(run.test, "obd");
    EXPECT_TRUE(run.printTree && run.demo);
    EXPECT_EQ(run.project.value(0).first, "City");
    EXPECT_EQ(run.project.value(0).second, "Oakville, ON");
    EXPECT_EQ(run.dataDir, "/tmp/d");
    // The bus monitor: COMn or n or all; a duration in seconds; a capture.
    const CommandLine monitor =
        parse({"--monitor", "COM3", "--duration", "1.5", "--capture", "c.pcapng", "--json", "j"});
    // "COM3" is stored as "3", --duration 1.5 becomes 1500 ms, and a monitor without --duration
    // has -1.
    EXPECT_EQ(monitor.mode, CommandLine::Mode::Monitor);
    EXPECT_EQ(monitor.monitorPort, "3");
    EXPECT_EQ(monitor.durationMs, 1500);
    EXPECT_EQ(monitor.captureFile, "c.pcapng");
    EXPECT_EQ(parse({"--monitor", "all"}).monitorPort, "all");
    EXPECT_EQ(parse({"--monitor", "12"}).durationMs, -1);
    // --capture is accepted with --run supervisory, but with --run obd it is bad usage, as the
    // list below shows.
    EXPECT_EQ(parse({"--run", "supervisory", "--capture", "c"}).mode, CommandLine::Mode::Run);
    // Each of these is refused: an unknown option, --run without a test or with an unknown one,
    // --tree without --run, the Telephone field, --scenario alone, COM0 or a non-numeric port, a
    // zero duration, --monitor with --run or --compare, and --capture or --duration with an obd
    // run.
    for (const QStringList& bad : {QStringList{"--bogus"},
                                   {"--run"},
                                   {"--run", "everything"},
                                   {"--tree"},
                                   {"--run", "all", "--project", "Telephone=1"},
                                   {"--scenario", "s.json"},
                                   {"--monitor", "COM0"},
                                   {"--monitor", "bus"},
                                   {"--monitor", "1", "--duration", "0"},
                                   {"--monitor", "1", "--run", "all"},
                                   {"--monitor", "1", "--compare", "e.json"},
                                   {"--run", "obd", "--capture", "c"},
                                   {"--run", "obd", "--duration", "5"}})
        EXPECT_EQ(parse(bad).mode, CommandLine::Mode::BadUsage) << bad.join(' ').toStdString();
}

}  // namespace
}  // namespace tl
