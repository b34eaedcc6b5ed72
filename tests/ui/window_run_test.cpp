// Runs started from the main window's menu, on the built-in virtual adapters.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>

#include "app/ui/frm_top.h"
#include "devices/cls_ftdi.h"
#include "serial/c_serial_com_v2.h"
#include "settings/app_paths.h"
#include "sim/demo_session.h"
#include "support/recording_prompter.h"

namespace tl {
namespace {

// Each test gets a fresh data folder, a started demo session and a shown window whose prompts go
// to recorder_ instead of dialogs.
class WindowRun : public ::testing::Test {
  protected:
    WindowRun() {
        // The data folder is set before the window is built, so whatever the window reads or
        // writes at start lands in the temporary folder and goes away with it.
        AppPaths::SetDataDir(data_.path());
        // The abort state is reset here and again in the destructor, so each test both starts and
        // ends with it cleared.
        ResetAbort();
        QString error;
        demo_ = DemoSession::Start(Scenario::Demo(), &error);
        // This is EXPECT rather than ASSERT because gtest's ASSERT macros cannot be used in a
        // constructor; a failure still prints the error text.
        EXPECT_NE(demo_, nullptr) << error.toStdString();
        WindowOptions options;
        options.updateCheck = false;
        options.splash = false;
        options.prompter = &recorder_;
        window_ = std::make_unique<frmTop>(options);
        window_->show();
    }
    // Teardown runs in the reverse of creation order: the window goes first, then the demo
    // session, and only then the members, data_ last.
    ~WindowRun() override {
        window_.reset();
        demo_.reset();
        ResetAbort();
    }
    // Both lookups go by object name and return null when no child has that name.
    QMenu* TestMenu() const { return window_->findChild<QMenu*>("mnuTest"); }
    QAction* Action(const char* name) const { return window_->findChild<QAction*>(name); }

    QTemporaryDir data_;
    std::unique_ptr<DemoSession> demo_;
    test::RecordingPrompter recorder_;
    std::unique_ptr<frmTop> window_;
};

// A 20 ms timer keeps sampling the window while the whole run executes inside trigger().
TEST_F(WindowRun, AllCommandDisablesTheTestMenuWhileItRunsAndEnablesItAfter) {
    // A short listening window and serial wait keep the run brief while it still yields often
    // enough for many samples.
    window_->Engine().listeningWindowMs = 300;
    window_->Engine().Serial().SetResponseWaitTime(60);
    int samples = 0;
    bool menuEverEnabled = false;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        ++samples;
        // The flag is set if a sample sees the menu enabled or sees no run active, so expecting it
        // to stay false means every tick fell inside the run with the menu disabled.
        menuEverEnabled |= TestMenu()->isEnabled() || !window_->RunActive();
    });
    sampler.start(20);
    ASSERT_TRUE(TestMenu()->isEnabled());
    // trigger() returns only when the run is over; the sampler fires meanwhile because the run
    // yields to the event loop in its waits.
    Action("mnuTestAll")->trigger();
    sampler.stop();

    EXPECT_GT(samples, 10);  // the run yields in its waits, so the timer ran meanwhile
    EXPECT_FALSE(menuEverEnabled);
    EXPECT_TRUE(TestMenu()->isEnabled());
    EXPECT_FALSE(window_->RunActive());
    const QString log = window_->RunLog();
    EXPECT_TRUE(log.contains("Pass: COM  1 - Supervisory Controller Not Found"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("...Found OBD Device on COM 1")) << log.toStdString();
    EXPECT_TRUE(window_->Engine().ReportPresent());
    // An empty recorder means the demo scenario ran to the end without the window asking the user
    // anything.
    EXPECT_TRUE(recorder_.messages.isEmpty()) << recorder_.Texts().join('\n').toStdString();
}

TEST_F(WindowRun, ClosingTheWindowDuringTheSupervisoryWaitEndsTheRunAtOnce) {
    // The test relies on the default 5000 ms window: ending in under 1500 ms shows that the close
    // cut the wait short rather than letting it expire.
    ASSERT_EQ(window_->Engine().listeningWindowMs, 5000);
    bool listening = false;
    // This fires 300 ms into the run and records whether Timer1 was running then, which proves the
    // close landed inside the wait.
    QTimer::singleShot(300, window_.get(), [&] {
        listening = window_->Engine().Timer1().Enabled();  // the scan node blinks: in the wait
        window_->close();
    });
    QElapsedTimer clock;
    clock.start();
    Action("mnuTestSupervisory")->trigger();
    const qint64 took = clock.elapsed();

    EXPECT_TRUE(listening);
    EXPECT_LT(took, 1500) << "the run must stop at its wait, not after the window";
    EXPECT_FALSE(window_->isVisible());
    EXPECT_FALSE(window_->RunActive());
    EXPECT_FALSE(window_->Engine().Timer1().Enabled());
    EXPECT_FALSE(window_->RunLog().contains("All Tests Completed"));
    // Both adapters' devices are free again: nothing of the run holds them.
    for (int index : {0, 1}) {
        clsFTDI probe;
        EXPECT_TRUE(probe.FTOpen(index)) << "device " << index << " still held";
        probe.FTClose();
    }

    // Closing asked the application to end; let it, so later tests get working event loops.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    // exec() returns once the queued quit runs, which uses up the quit request that closing the
    // window posted.
    qApp->exec();
}

}  // namespace
}  // namespace tl
