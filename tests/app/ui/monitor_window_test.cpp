// Diagnostic Tests > Monitor N2 Bus on a virtual bus: the live table, the frame view, Stop.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "app/ui/frm_monitor.h"
#include "app/ui/frm_top.h"
#include "core/timers.h"
#include "settings/app_paths.h"
#include "sim/demo_session.h"
#include "support/quiet_window.h"
#include "support/recording_prompter.h"

namespace tl {
namespace {

TEST(MonitorWindow, ShowsEveryAddressAndTheFramesUntilStopped) {
    QTemporaryDir data;
    AppPaths::SetDataDir(data.path());
    ResetAbort();
    AdapterScenario a;
    a.n2Bus = N2BusScenario();
    a.n2Bus->poll = {5, 12, 30};
    a.n2Bus->devices[12].answer = N2DeviceScenario::Answer::Nak;
    a.n2Bus->devices[12].nakCode = "07";
    a.n2Bus->devices[30].answer = N2DeviceScenario::Answer::Silent;
    a.n2Bus->retries = 0;
    Scenario s;
    s.adapters = {a};
    QString error;
    auto demo = DemoSession::Start(s, &error);
    ASSERT_NE(demo, nullptr) << error.toStdString();
    test::RecordingPrompter prompter;
    frmTop window(test::QuietWindowOptions(prompter));
    window.show();
    // Rows as the table shows them while it runs; then Stop.
    int rowsWhileRunning = 0;
    QTimer::singleShot(2000, [&] {
        rowsWhileRunning = window.MonitorWindow()->Table()->rowCount();
        window.MonitorWindow()->findChild<QPushButton*>("cmdStop")->click();
    });
    window.MonitorBusMenu(QStringLiteral("1"));
    frmMonitor* m = window.MonitorWindow();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(rowsWhileRunning, 3);
    QTableWidget* t = m->Table();
    ASSERT_EQ(t->rowCount(), 3);
    EXPECT_EQ(t->item(0, 1)->text(), "5");
    EXPECT_EQ(t->item(1, 1)->text(), "12");
    EXPECT_TRUE(t->item(1, 4)->text().endsWith("(07)")) << t->item(1, 4)->text().toStdString();
    EXPECT_EQ(t->item(2, 7)->text(), "-");  // the silent device: no latency
    const QStringList lines = m->Frames()->toPlainText().split('\n');
    ASSERT_GE(lines.size(), 4);
    // One frame a line: seconds to the millisecond, port, direction, hex, text.
    EXPECT_TRUE(QRegularExpression(R"(^\s*\d+\.\d{3}  COM1  request  3E 30 35 30 41 )")
                    .match(lines.filter("request").value(0))
                    .hasMatch())
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter("reply").value(0).contains("<CR>"));
    EXPECT_EQ(m->findChild<QPushButton*>("cmdStop")->text(), "Close");
    // The run's tree holds the monitor's section; the test menu is back.
    EXPECT_FALSE(window.RunActive());
    EXPECT_NE(window.Engine().ResultsTree().Find("TESTMON1"), nullptr);
    // Listen only: the adapter heard no command.
    EXPECT_TRUE(demo->Adapters().AdapterOnCom(1)->Protocol().Commands().isEmpty());
}

}  // namespace
}  // namespace tl
