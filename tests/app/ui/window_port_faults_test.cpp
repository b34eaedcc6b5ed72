// Port faults during a run in the window: a port another program takes after the adapter check
// (a terminal program, or a second copy of this program), an adapter unplugged during the
// listening window or during the OBD section. Each is one finding for its adapter, in the
// finding's own words, with no box and no configuration dialog in the middle of the run, and
// Serial.ini as it was. COM numbers 71 and up are this file's own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <functional>

#include "app/ui/frm_top.h"
#include "core/timers.h"
#include "serial/c_serial_com_v2.h"
#include "settings/app_paths.h"
#include "sim/demo_session.h"
#include "sim/port_holder.h"
#include "support/quiet_window.h"
#include "support/recording_prompter.h"
#include "tty/com_ports.h"

namespace tl {
namespace {

// The window, told of every status text the run shows: the moment a fault is injected.
class WatchedWindow : public frmTop {
  public:
    using frmTop::frmTop;
    std::function<void(const QString&)> onStatus;
    void AddTextToStatusBar(const QString& text, int panel) override {
        frmTop::AddTextToStatusBar(text, panel);
        if (onStatus) onStatus(text);
    }
};

struct PortFault {
    const char* name;
    qint16 selector;
    char loseOn;          // the adapter is lost at the first command with this letter
    const char* holder;   // a program of this name takes the port when the OBD section starts
    int loseAfterMs;      // the adapter is unplugged this long after the run started (-1 never)
    const char* finding;  // the one caption that says what happened
    const char* why;      // what the node beneath it says ("" none)
};

class WindowPortFaults : public ::testing::TestWithParam<PortFault> {
  protected:
    WindowPortFaults() {
        AppPaths::SetDataDir(data_.path());
        ResetAbort();
    }
    ~WindowPortFaults() override {
        window_.reset();
        holder_.Stop();
        demo_.reset();
        AppPaths::SetDeviceRoot(QString());
        ResetAbort();
    }
    QTemporaryDir data_;
    std::unique_ptr<DemoSession> demo_;
    test::RecordingPrompter prompter_;
    std::unique_ptr<WatchedWindow> window_;
    PortHolderProcess holder_;
};

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

int CountItems(QTreeWidget* tree, const QString& text) {
    return static_cast<int>(tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive).size());
}

TEST_P(WindowPortFaults, OneFindingNoBoxNoDialogSerialIniUnchanged) {
    const PortFault& fault = GetParam();
    constexpr int kCom = 71;
    Scenario scenario;
    AdapterScenario a;
    a.com = kCom;
    a.loseOn = fault.loseOn;
    scenario.adapters = {a};
    QString error;
    demo_ = DemoSession::Start(scenario, &error);
    ASSERT_NE(demo_, nullptr) << error.toStdString();

    window_ = std::make_unique<WatchedWindow>(test::QuietWindowOptions(prompter_));
    window_->show();
    window_->Engine().listeningWindowMs = 600;
    window_->Engine().Serial().SetResponseWaitTime(60);
    window_->Engine().restoreBoundMs = 300;
    const QString ini = QDir(data_.path()).filePath("Serial.ini");
    const QByteArray iniBefore = ReadAll(ini);
    ASSERT_NE(iniBefore, "<missing>");

    if (*fault.holder) {
        window_->onStatus = [&](const QString& text) {
            if (text != QLatin1String("Checking for OBD Devices")) return;
            PortHolderProcess::How how;
            QString why;
            // Under load the lock file of the adapter check's own open may still be going away.
            bool held = false;
            for (int attempt = 0; attempt < 20 && !held; ++attempt) {
                held = holder_.Start(ComPortDevicePath(kCom), QString::fromLatin1(fault.holder),
                                     how, &why);
                if (!held) WaitMs(50);
            }
            EXPECT_TRUE(held) << why.toStdString();
        };
    }
    if (fault.loseAfterMs >= 0) {
        QTimer::singleShot(fault.loseAfterMs, [this] {
            if (VirtualAdapter* v = demo_->Adapters().AdapterOnCom(kCom)) v->Lose(-1);
        });
    }
    window_->RunTestMenu(fault.selector);

    QTreeWidget* tree = window_->findChild<QTreeWidget*>("trvTLN2");
    const QString log = window_->RunLog();
    EXPECT_EQ(prompter_.messages.size(), 0) << prompter_.Texts().join(" | ").toStdString();
    EXPECT_EQ(prompter_.dialogOpenings, 0);
    EXPECT_EQ(ReadAll(ini), iniBefore);
    const QString finding = QString::fromLatin1(fault.finding);
    EXPECT_EQ(CountItems(tree, finding), 1) << log.toStdString();
    EXPECT_EQ(log.count(finding), 1) << log.toStdString();
    if (*fault.why) {
        EXPECT_TRUE(log.contains(QString::fromLatin1(fault.why))) << log.toStdString();
    }
    // Never called lost when it is only in use.
    if (*fault.holder) {
        EXPECT_FALSE(log.contains("Lost")) << log.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WindowPortFaults,
    ::testing::Values(PortFault{"port_taken_after_adapter_check", 3, '\0', "picocom", -1,
                                "Fail - Ternlink Device in Use on COM 71",
                                "is in use by picocom (pid "},
                      PortFault{"two_instances_at_once", 3, '\0', "TernlinkDiagN2", -1,
                                "Fail - Ternlink Device in Use on COM 71",
                                "is in use by TernlinkDiagN2 (pid "},
                      PortFault{"unplugged_during_listening_window", 100, '\0', "", 200,
                                "Fail: COM  71 - Ternlink Device Lost", ""},
                      PortFault{"unplugged_during_obd_section", 3, 'M', "", -1,
                                "Fail - Ternlink Device Lost on COM 71", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tl
