// Help > Check For Update, the automatic check and --check-update, against a loopback server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "app/cli/check_update_headless.h"
#include "app/cli/memory_view.h"
#include "app/engine/update_flow.h"
#include "core/timers.h"
#include "settings/app_paths.h"
#include "support/box_recorder.h"
#include "support/loopback_http_server.h"
#include "update/cls_auto_update.h"

namespace tl {
namespace {

// Every test stores a version file at this server path as "name,version" ending in CRLF, and the
// flow compares that version with the 1.4.7 set in SetUp.
const QString kVerPath = QStringLiteral("/secure/securefiles/ternlinkdiagn2.ver");
const QString kCurrentTitle = QStringLiteral("TernlinkDiagN2 Version is Current");
const QString kUpdateTitle = QStringLiteral("An Updated version of TernlinkDiagN2 is Available");
const QString kFailedTitle = QStringLiteral("TernlinkDiagN2 Update Check Failed");

// The loopback plus one more interface, so the flow sees a network connection.
QList<NetInterfaceState> OneLan() {
    return {{"lo", true, true, true, true}, {"eth0", true, true, false, true}};
}
// With only the loopback, the flow reports that no network connection is available and sends no
// request.
QList<NetInterfaceState> LoopbackOnly() {
    return {{"lo", true, true, true, true}};
}

// Each test gets a new temporary data folder, a loopback HTTP server, a clsAutoUpdate pointed at
// that server, a memory view holding the idle tree, a recorder for message boxes and an UpdateFlow
// wired to all of them. Members are built in declaration order, so every object the flow refers
// to, including the opened list its opener appends to, already exists when the flow is built.
class UpdateFlowTest : public ::testing::Test {
  protected:
    // The two ASSERTs end the test early if the temporary folder or the server could not be set
    // up, before anything is pointed at them.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.Listening());
        AppPaths::SetDataDir(dir.path());
        au.SetSettings({server.BaseUrl(), "127.0.0.1"});
        au.SetInterfaceSource(OneLan);
        au.SetProgramVersion("1.4.7");
        // The idle tree the window shows before any check.
        view.AddResultNode({}, "APPL", "Ternlink N2 Diagnostic Utility", "tln2");
        view.AddResultNode("APPL", "OBD--End", "Select a Diagnostic Test from the Menu Above",
                           "img_n2analyze");
        // checks counts CheckFinished signals. The tests use it to see that the timer-driven check
        // ran, and that requests made during a running check did not start a second one.
        QObject::connect(&flow, &UpdateFlow::CheckFinished, [this] { ++checks; });
    }
    // Clears the data directory before the temporary folder is deleted along with the fixture.
    void TearDown() override { AppPaths::SetDataDir(QString()); }

    QTemporaryDir dir;
    test::LoopbackHttpServer server;
    clsAutoUpdate au;
    MemoryResultsView view;
    test::BoxRecorder boxes;
    QStringList opened;
    // Records each URL instead of launching a browser, and returns true so the flow treats the
    // opening as successful.
    UpdateFlow flow{view, boxes, au, [this](const QString& url) {
                        opened << url;
                        return true;
                    }};
    int checks = 0;
    // Counted only by UnconfiguredServerAsksNothingAndSendsNothing, to show that the interfaces
    // are never read.
    int interfaceLooks = 0;
};

// 1.4.8 on the server against 1.4.7 here. Declining the question leaves the tree and the browser
// untouched, but LastUpdatePresent still reports that an update exists.
TEST_F(UpdateFlowTest, UpdateDeclinedLeavesTheTreeAlone) {
    server.SetFile(kVerPath, "ternlinkdiagn2,1.4.8\r\n");
    const QString before = view.Tree().Format();
    boxes.answers = {MsgAnswer::No};
    flow.mnuCheckForUpdate_Click();

    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].title, kUpdateTitle);
    EXPECT_EQ(boxes.boxes[0].text,
              QStringLiteral("Would you like to download an updated version of TernlinkDiagN2"));
    EXPECT_EQ(boxes.boxes[0].icon, MsgIcon::Question);
    EXPECT_EQ(boxes.boxes[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(view.Tree().Format(), before);
    EXPECT_TRUE(opened.isEmpty());
    // The final empty entry shows that the status line is cleared once the check ends.
    EXPECT_EQ(view.StatusHistory(), (QStringList{"Attempting Internet Connection ... Please wait",
                                                 "Internet Connection Successful", ""}));
    EXPECT_TRUE(flow.LastUpdatePresent());
}

// The server holds 1.3.0, lower than the running 1.4.7, and the flow still asks. Answering Yes
// opens the download page, which is the base URL plus "/ternlinkdiagn2", while the status line
// names only the site root with its trailing slash.
TEST_F(UpdateFlowTest, UpdateAcceptedOpensTheDownloadPageAndShowsTheSteps) {
    server.SetFile(kVerPath, "ternlinkdiagn2,1.3.0\r\n");
    boxes.answers = {MsgAnswer::Yes};
    flow.mnuCheckForUpdate_Click();

    const QString page = server.BaseUrl() + "/ternlinkdiagn2";
    EXPECT_EQ(opened, QStringList{page});
    EXPECT_TRUE(view.StatusHistory().contains("Opening Web Browser to " + server.BaseUrl() + "/"));
    // One line per node in depth-first order: the marker, the depth, the key, the text, the image,
    // then further columns compared as they stand. The download URL sits in its own depth-2 node
    // under step 1.
    const QString expected =
        "TREE\t0\tAPPL\tTernlinkDiagN2 Update Instructions\ttln2\t-\t1\n"
        "TREE\t1\tOBD--\tTo Install Update Do the Following\timg_info\t-\t0\n"
        "TREE\t1\tOBD--1\t 1 - Select the 'Click Here to Download' button on our website\t-\t-\t1\n"
        "TREE\t2\tOBD--1a\t " +
        page +
        "\t-\t32768\t0\n"
        "TREE\t1\tOBD--2\t 2 - Select 'Save File' when prompted\t-\t-\t0\n"
        "TREE\t1\tOBD--3\t 3 - Download the setup File and remember the File's location\t-\t-\t0\n"
        "TREE\t1\tOBD--4\t 4 - Close TernlinkDiagN2 uninstall it\t-\t-\t0\n"
        "TREE\t1\tOBD--5\t 5 - Execute the Downloaded Setup Program\t-\t-\t0\n"
        "TREE\t1\tOBD--6\t 6 - You are done!\t-\t-\t0\n";
    EXPECT_EQ(view.Tree().Format(), expected);
}

// A matching version gets a plain OK box with no icon and clears the status line.
// LastUpdatePresent is false.
TEST_F(UpdateFlowTest, CurrentVersionSaysSo) {
    server.SetFile(kVerPath, "ternlinkdiagn2,1.4.7\r\n");
    flow.mnuCheckForUpdate_Click();
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].title, kCurrentTitle);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("You have the latest version"));
    EXPECT_EQ(boxes.boxes[0].icon, MsgIcon::None);
    EXPECT_EQ(boxes.boxes[0].buttons, MsgButtons::Ok);
    EXPECT_FALSE(flow.LastUpdatePresent());
    EXPECT_EQ(view.StatusText(), QString());
}

// The interface check comes before any HTTP. With only the loopback, the flow shows an information
// box, then the failure box, and the server records no request.
TEST_F(UpdateFlowTest, NoNetworkShowsBothNoticesAndSendsNothing) {
    server.SetFile(kVerPath, "ternlinkdiagn2,1.4.8\r\n");
    au.SetInterfaceSource(LoopbackOnly);
    flow.mnuCheckForUpdate_Click();
    EXPECT_EQ(boxes.Titles(), (QStringList{"No Network Connection Available", kFailedTitle}));
    EXPECT_EQ(
        boxes.boxes[0].text,
        QStringLiteral("TernlinkDiagN2 Requires an active Network Connection for the Update"));
    EXPECT_EQ(boxes.boxes[0].icon, MsgIcon::Information);
    // The check was not made, and the second box says so rather than "latest version".
    EXPECT_EQ(boxes.boxes[1].text,
              QStringLiteral("The check for an update could not be made: no network connection"));
    EXPECT_EQ(boxes.boxes[1].icon, MsgIcon::Exclamation);
    EXPECT_EQ(flow.LastFailure(), QStringLiteral("no network connection"));
    EXPECT_TRUE(server.Requests().isEmpty());
}

// An empty ping address makes the internet access check fail, and the flow asks Yes/No/Cancel. Yes
// goes on to the server (one request, then the update question). No and Cancel both end with the
// failure box and send no request.
TEST_F(UpdateFlowTest, NoInternetAccessAsksWhetherToContinue) {
    struct Row {
        MsgAnswer answer;
        QStringList titles;
        int requests;
    };
    const Row rows[] = {
        {MsgAnswer::Yes, {"Internet Access Unavailable", kUpdateTitle}, 1},
        {MsgAnswer::No, {"Internet Access Unavailable", kFailedTitle}, 0},
        {MsgAnswer::Cancel, {"Internet Access Unavailable", kFailedTitle}, 0},
    };
    server.SetFile(kVerPath, "ternlinkdiagn2,1.4.8\r\n");
    for (const Row& r : rows) {
        // A new server for each row, so Requests counts only that row's traffic.
        test::LoopbackHttpServer fresh;
        fresh.SetFile(kVerPath, "ternlinkdiagn2,1.4.8\r\n");
        au.SetSettings({fresh.BaseUrl(), ""});  // nothing to ping
        boxes.boxes.clear();
        // The second answer declines the update question in the Yes row, so no page opens. In the
        // other rows only one question is asked.
        boxes.answers = {r.answer, MsgAnswer::No};
        flow.mnuCheckForUpdate_Click();
        EXPECT_EQ(boxes.Titles(), r.titles) << int(r.answer);
        EXPECT_EQ(boxes.boxes[0].text,
                  QStringLiteral("TernlinkDiagN2 Requires Access to the Internet for the "
                                 "Update\r\nContinue Anyway"));
        EXPECT_EQ(boxes.boxes[0].buttons, MsgButtons::YesNoCancel);
        EXPECT_EQ(fresh.Requests().size(), r.requests) << int(r.answer);
    }
}

// StartUpTimer enables the timer with interval 0, and this test expects that never to fire.
// AboutUnloaded sets the interval to 1000 ms. After one check the timer is disabled again, and it
// stays disabled.
TEST_F(UpdateFlowTest, AboutBoxUnloadArmsTheAutomaticCheckOnce) {
    server.SetFile(kVerPath, "ternlinkdiagn2,1.4.7\r\n");
    flow.StartUpTimer();
    EXPECT_TRUE(flow.TimerEnabled());
    EXPECT_EQ(flow.TimerInterval(), 0);
    // Long enough for a pending timer to have fired, had one been armed.
    ASSERT_TRUE(WaitMs(1200));
    EXPECT_EQ(checks, 0) << "interval 0 never fires";

    flow.AboutUnloaded();
    EXPECT_EQ(flow.TimerInterval(), 1000);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(WaitUntil([&] { return checks > 0; }, 10, 3000));
    // The lower bound is a little under 1000 ms to allow for timer granularity.
    EXPECT_GE(clock.elapsed(), 990);
    EXPECT_TRUE(boxes.boxes.isEmpty()) << "the automatic check is silent when current";
    EXPECT_FALSE(flow.TimerEnabled());
    EXPECT_EQ(flow.TimerInterval(), 0);

    // A later About box finds the timer disabled.
    flow.AboutUnloaded();
    EXPECT_FALSE(flow.TimerEnabled());
    ASSERT_TRUE(WaitMs(1200));
    EXPECT_EQ(checks, 1);
    // Only the single automatic check reached the server.
    EXPECT_EQ(server.Requests().size(), 1);
}

// A manual check made while the timer is armed disables it. The next About unload then finds it
// disabled and leaves the interval at 0, so no automatic check follows.
TEST_F(UpdateFlowTest, AnyCheckDisablesTheTimer) {
    server.SetFile(kVerPath, "ternlinkdiagn2,1.4.7\r\n");
    flow.StartUpTimer();
    flow.mnuCheckForUpdate_Click();
    EXPECT_FALSE(flow.TimerEnabled());
    flow.AboutUnloaded();
    EXPECT_EQ(flow.TimerInterval(), 0);
}

// CheckForUpdate(false, false) is the silent form: no box and no status text. Its time is bounded.
// Without a network it returns in under 100 ms. Against a server that never answers, the bound is
// the ping time-out plus the 800 ms download time-out plus 500 ms of slack.
TEST_F(UpdateFlowTest, AutomaticCheckIsSilentAndBoundedWithoutAnAnswer) {
    struct Row {
        const char* name;
        std::function<QList<NetInterfaceState>()> interfaces;
        bool neverAnswer;
        qint64 maxMs;
    };
    const Row rows[] = {
        {"no network", LoopbackOnly, false, 100},
        {"server never answers", OneLan, true, kPingTimeoutMs + 800 + 500},
    };
    // A short download time-out keeps the second row's bound small.
    au.SetDownloadTimeoutMs(800);
    for (const Row& r : rows) {
        au.SetInterfaceSource(r.interfaces);
        server.SetNeverAnswer(r.neverAnswer);
        QElapsedTimer clock;
        clock.start();
        flow.CheckForUpdate(false, false);
        EXPECT_LT(clock.elapsed(), r.maxMs) << r.name;
        EXPECT_TRUE(boxes.boxes.isEmpty()) << r.name;
        EXPECT_EQ(view.StatusText(), QString()) << r.name;
    }
}

// The server never answers, so the menu check waits for the 600 ms download time-out. Meanwhile
// the single-shot timers fire at 100 and 200 ms and call the menu and timer entries again. Both
// join the running check: one CheckFinished, one request, one failure box.
TEST_F(UpdateFlowTest, ASecondRequestDuringACheckIsTheSameCheck) {
    server.SetNeverAnswer(true);
    au.SetDownloadTimeoutMs(600);
    QTimer::singleShot(100, [this] { flow.mnuCheckForUpdate_Click(); });
    QTimer::singleShot(200, [this] { flow.tmrCheckForUpdate_Timer(); });
    flow.mnuCheckForUpdate_Click();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(server.Requests().size(), 1);
    EXPECT_EQ(boxes.Titles(), QStringList{kFailedTitle});
}

// Empty settings leave the built-in placeholder server. The flow fails before reading the
// interfaces. The manual check reports this in a box, while the automatic one only records it in
// LastFailure.
TEST_F(UpdateFlowTest, UnconfiguredServerAsksNothingAndSendsNothing) {
    au.SetSettings({});  // the built-in placeholder
    au.SetInterfaceSource([this] {
        ++interfaceLooks;
        return OneLan();
    });
    flow.mnuCheckForUpdate_Click();
    ASSERT_EQ(boxes.Titles(), QStringList{kFailedTitle});
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("The check for an update could not be made: no "
                                                  "update server is configured"));
    EXPECT_EQ(interfaceLooks, 0) << "not even the network is looked at";
    // The automatic check keeps quiet about it.
    boxes.boxes.clear();
    flow.CheckForUpdate(false, false);
    EXPECT_TRUE(boxes.boxes.isEmpty());
    EXPECT_EQ(flow.LastFailure(), QStringLiteral("no update server is configured"));
    EXPECT_EQ(interfaceLooks, 0);
}

// RequestAbort at 200 ms stops the waiting check within 1.5 s. No box is shown and the status line
// is cleared, yet CheckFinished is still emitted once.
TEST_F(UpdateFlowTest, ProgramEndingDuringTheCheckShowsNothing) {
    server.SetNeverAnswer(true);
    QTimer::singleShot(200, [] { RequestAbort(); });
    QElapsedTimer clock;
    clock.start();
    flow.mnuCheckForUpdate_Click();
    // Reset at once, so later tests in this process start without the abort request.
    ResetAbort();
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_TRUE(boxes.boxes.isEmpty());
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(view.StatusText(), QString());
}

// --- --check-update -------------------------------------------------------------------------

class CheckUpdateHeadless : public ::testing::Test {
  protected:
    // This fixture gives the settings through an ini file in the data folder, which
    // RunCheckUpdateHeadless reads itself.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        AppPaths::SetDataDir(dir.path());
    }
    void TearDown() override { AppPaths::SetDataDir(QString()); }
    // Writes the [Update] section with Server and PingAddress and CRLF line ends. Without it the
    // command finds no configured server, as UnconfiguredProgramSendsNothing shows.
    void Configure(const QString& server, const QString& ping) {
        QFile ini(dir.filePath("TernlinkDiagN2.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(("[Update]\r\nServer=" + server + "\r\nPingAddress=" + ping + "\r\n").toUtf8());
    }
    // Runs the command; returns its exit status and what it wrote for the boxes.
    std::pair<int, QString> Run(const QString& version) {
        // A temporary file collects what the command prints for its boxes. It is rewound before
        // reading because writing left the position at its end.
        std::FILE* out = std::tmpfile();
        const int status = RunCheckUpdateHeadless(version, out);
        std::rewind(out);
        QByteArray text;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
        std::fclose(out);
        return {status, QString::fromLocal8Bit(text)};
    }
    QTemporaryDir dir;
    test::LoopbackHttpServer server;
};

// The command reads the machine's real interfaces, so the test is skipped when only the loopback
// exists. Exit status 1 means an update exists and 0 means current, with one "title: text" line
// per box.
TEST_F(CheckUpdateHeadless, ExitStatusTellsWhetherAnUpdateExists) {
    if (!HasLanConnection(SystemInterfaces()))
        GTEST_SKIP() << "this machine has no network interface besides the loopback";
    server.SetFile(kVerPath, "ternlinkdiagn2,1.4.8\r\n");
    Configure(server.BaseUrl(), "127.0.0.1");
    EXPECT_EQ(Run("1.4.7"),
              std::make_pair(1, QStringLiteral("An Updated version of TernlinkDiagN2 is Available: "
                                               "Would you like to download an updated version of "
                                               "TernlinkDiagN2\n")));
    EXPECT_EQ(Run("1.4.8"),
              std::make_pair(0, QStringLiteral("TernlinkDiagN2 Version is Current: You have the "
                                               "latest version\n")));
}

// A silent server gives status 3 and the time-out message. The elapsed time must lie between 100
// ms under kUpdateCheckBudgetMs and 500 ms over it.
TEST_F(CheckUpdateHeadless, ServerThatNeverAnswersEndsWithinTheRealTimeOut) {
    if (!HasLanConnection(SystemInterfaces()))
        GTEST_SKIP() << "this machine has no network interface besides the loopback";
    server.SetNeverAnswer(true);
    Configure(server.BaseUrl(), "127.0.0.1");
    QElapsedTimer clock;
    clock.start();
    const auto [status, text] = Run("1.4.7");
    EXPECT_EQ(status, 3);
    EXPECT_EQ(text, QStringLiteral("TernlinkDiagN2 Update Check Failed: The check for an update "
                                   "could not be made: time-out: no complete answer within 10 "
                                   "s\n"));
    EXPECT_GE(clock.elapsed(), kUpdateCheckBudgetMs - 100);
    EXPECT_LE(clock.elapsed(), kUpdateCheckBudgetMs + 500);
}

// No ini file means no server, so the command fails with status 3 before the network matters. That
// is why this test needs no LAN skip.
TEST_F(CheckUpdateHeadless, UnconfiguredProgramSendsNothing) {
    const auto [status, text] = Run("1.4.7");
    EXPECT_EQ(status, 3);
    EXPECT_EQ(text, QStringLiteral("TernlinkDiagN2 Update Check Failed: The check for an update "
                                   "could not be made: no update server is configured\n"));
}

// --- No network at all: a network namespace with only the loopback ----------------------------

// Runs inside the namespace only (started by the test below).
TEST(UpdateNoNetwork, DISABLED_InsideNamespace) {
    // The DISABLED_ prefix keeps this test out of normal runs. The parent test starts it with
    // --gtest_also_run_disabled_tests and sets TL_IN_NETNS, inside a namespace whose only
    // interface is the loopback.
    if (!qEnvironmentVariableIsSet("TL_IN_NETNS")) GTEST_SKIP() << "runs inside unshare -n only";
    ASSERT_FALSE(HasLanConnection(SystemInterfaces()));
    QTemporaryDir dir;
    AppPaths::SetDataDir(dir.path());
    QFile ini(dir.filePath("TernlinkDiagN2.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // LF line ends here, where Configure writes CRLF.
    ini.write("[Update]\nServer=http://127.0.0.1:9\nPingAddress=127.0.0.1\n");
    ini.close();

    clsAutoUpdate au;
    au.LoadSettings();
    // Inside the namespace both checks fail, even the ping to the loopback address.
    EXPECT_FALSE(au.InternetConnectionAvailable());
    EXPECT_FALSE(au.InternetAccessAvailable("127.0.0.1"));
    MemoryResultsView view;
    test::BoxRecorder boxes;
    UpdateFlow flow(view, boxes, au, [](const QString&) { return true; });
    flow.mnuCheckForUpdate_Click();
    EXPECT_EQ(boxes.Titles(), (QStringList{"No Network Connection Available",
                                           "TernlinkDiagN2 Update Check Failed"}));
    boxes.boxes.clear();
    flow.CheckForUpdate(false, false);
    EXPECT_TRUE(boxes.boxes.isEmpty());

    // The headless command prints one line per box, in order: the no-network notice, then the
    // failure. It exits with status 3.
    std::FILE* out = std::tmpfile();
    EXPECT_EQ(RunCheckUpdateHeadless("1.4.7", out), 3);
    std::rewind(out);
    char line[256] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, out));
    EXPECT_STREQ(line,
                 "No Network Connection Available: TernlinkDiagN2 Requires an active Network "
                 "Connection for the Update\n");
    ASSERT_TRUE(std::fgets(line, sizeof line, out));
    EXPECT_STREQ(line,
                 "TernlinkDiagN2 Update Check Failed: The check for an update could not be made: "
                 "no network connection\n");
    std::fclose(out);
    AppPaths::SetDataDir(QString());
}

// Probes whether "unshare -n" can run on this machine, and skips the test otherwise.
TEST(UpdateNoNetwork, MenuCommandInANamespaceWithOnlyLoopback) {
    QProcess probe;
    probe.start("unshare", {"-n", "true"});
    if (!probe.waitForFinished(5000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
        GTEST_SKIP() << "unshare -n is not available here: "
                     << probe.readAllStandardError().toStdString();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TL_IN_NETNS", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Runs this same test program again inside a new network namespace, filtered down to the
    // inside test. Merged channels put its stderr into out for the failure message.
    child.start("unshare", {"-n", QCoreApplication::applicationFilePath(),
                            "--gtest_filter=UpdateNoNetwork.DISABLED_InsideNamespace",
                            "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // A skipped inside test also exits with 0, so the summary line confirms that it actually
    // passed.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

}  // namespace
}  // namespace tl
