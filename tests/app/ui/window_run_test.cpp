// Runs started from the main window's menu, on the built-in virtual adapters.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>

#include "app/engine/diag_engine.h"
#include "app/ui/frm_top.h"
#include "core/timers.h"
#include "devices/cls_ftdi.h"
#include "serial/c_serial_com_v2.h"
#include "settings/app_paths.h"
#include "sim/demo_session.h"
#include "support/quiet_window.h"
#include "support/recording_prompter.h"

namespace tl {
namespace {

class WindowRun : public ::testing::Test {
  protected:
    WindowRun() {
        AppPaths::SetDataDir(data_.path());
        ResetAbort();
        QString error;
        demo_ = DemoSession::Start(Scenario::Demo(), &error);
        EXPECT_NE(demo_, nullptr) << error.toStdString();
        window_ = std::make_unique<frmTop>(test::QuietWindowOptions(recorder_));
        window_->show();
    }
    ~WindowRun() override {
        window_.reset();
        demo_.reset();
        ResetAbort();
    }
    QMenu* TestMenu() const { return window_->findChild<QMenu*>("mnuTest"); }
    QAction* Action(const char* name) const { return window_->findChild<QAction*>(name); }

    QTemporaryDir data_;
    std::unique_ptr<DemoSession> demo_;
    test::RecordingPrompter recorder_;
    std::unique_ptr<frmTop> window_;
};

TEST_F(WindowRun, AllCommandDisablesTheTestMenuWhileItRunsAndEnablesItAfter) {
    window_->Engine().listeningWindowMs = 300;
    window_->Engine().Serial().SetResponseWaitTime(60);
    int samples = 0;
    bool menuEverEnabled = false;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        ++samples;
        menuEverEnabled |= TestMenu()->isEnabled() || !window_->RunActive();
    });
    sampler.start(20);
    ASSERT_TRUE(TestMenu()->isEnabled());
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
    EXPECT_TRUE(recorder_.messages.isEmpty()) << recorder_.Texts().join('\n').toStdString();
}

TEST_F(WindowRun, ClosingTheWindowDuringTheSupervisoryWaitEndsTheRunAtOnce) {
    ASSERT_EQ(window_->Engine().listeningWindowMs, 5000);
    bool listening = false;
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
    qApp->exec();
}

// Closing the window while the OBD section has the bus isolated, with an adapter that answers
// only the second copy of a command: the window stays until the reconnect has gone out with its
// copies and its wait (ending the application at once would cut those waits short), then goes.
// Closing it again meanwhile ends at once.
class WindowEnding : public WindowRun {
  protected:
    VirtualAdapter* Restart(const AdapterScenario& a) {
        demo_.reset();
        Scenario s;
        s.adapters = {a};
        QString error;
        demo_ = DemoSession::Start(s, &error);
        EXPECT_NE(demo_, nullptr) << error.toStdString();
        window_->Engine().Serial().SetResponseWaitTime(100);
        return demo_ ? demo_->Adapters().AdapterOnCom(a.com) : nullptr;
    }
    void LetTheApplicationEnd() {
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        qApp->exec();
    }
};

TEST_F(WindowEnding, ClosingDuringTheVoltageReadPutsTheBusBackBeforeTheWindowGoes) {
    AdapterScenario a;
    a.answerCopy = 2;
    VirtualAdapter* adapter = Restart(a);
    ASSERT_NE(adapter, nullptr);
    bool visibleWhileReconnecting = false;
    QObject::connect(adapter, &VirtualAdapter::CommandHeard, [&](const QByteArray& command) {
        if (command == "#TRNLKM\r" && !AbortRequested()) window_->close();
        if (command == "#TRNLKX\r") visibleWhileReconnecting = window_->isVisible();
    });
    Action("mnuTestOBD")->trigger();
    WaitMs(30);
    const QList<QByteArray> heard = adapter->Protocol().Commands();
    EXPECT_FALSE(adapter->Protocol().RelayIsolated());
    EXPECT_EQ(heard.count("#TRNLKX\r"), 2) << "both copies went out, the second was answered";
    EXPECT_TRUE(visibleWhileReconnecting);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_FALSE(window_->RunActive());
    LetTheApplicationEnd();
}

TEST_F(WindowEnding, ClosingAgainEndsAtOnce) {
    AdapterScenario a;
    a.reconnectAck = false;  // the reconnect would run through all its copies and windows
    VirtualAdapter* adapter = Restart(a);
    ASSERT_NE(adapter, nullptr);
    QElapsedTimer sinceSecond;
    QObject::connect(adapter, &VirtualAdapter::CommandHeard, [&](const QByteArray& command) {
        if (command == "#TRNLKM\r" && !AbortRequested()) window_->close();
        if (command == "#TRNLKX\r" && !sinceSecond.isValid()) {
            sinceSecond.start();
            window_->close();
        }
    });
    Action("mnuTestOBD")->trigger();
    ASSERT_TRUE(sinceSecond.isValid());
    EXPECT_LT(sinceSecond.elapsed(), 100);
    EXPECT_TRUE(EndForced());
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(adapter->Protocol().Commands().count("#TRNLKX\r"), 1);
    LetTheApplicationEnd();
}

}  // namespace
}  // namespace tl
