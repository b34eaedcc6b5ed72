// What the window shows stays readable: whole captions as tooltips, a tree that scrolls sideways
// rather than cutting captions off and follows the run to its last verdict, a demonstration that
// says so in the title, an About box without a Website button when no site is configured. COM
// numbers 81 and up are this file's own.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "app/ui/frm_about.h"
#include "app/ui/frm_top.h"
#include "serial/c_serial_com_v2.h"
#include "settings/app_paths.h"
#include "sim/demo_session.h"
#include "support/quiet_window.h"
#include "support/recording_prompter.h"

namespace tl {
namespace {

TEST(WindowReadability, TooltipsSidewaysScrollingAndTheLastVerdictInSight) {
    QTemporaryDir data;
    AppPaths::SetDataDir(data.path());
    ResetAbort();
    Scenario scenario;
    for (int com : {81, 82, 83, 84, 85}) {
        AdapterScenario a;
        a.com = com;
        a.serial = QStringLiteral("TL0000%1").arg(com);
        // One port held by a program with a long name: the longest caption of the run.
        if (com == 82) a.holder = QStringLiteral("a-terminal-program-with-a-long-name");
        scenario.adapters.append(a);
    }
    QString error;
    auto demo = DemoSession::Start(scenario, &error);
    ASSERT_NE(demo, nullptr) << error.toStdString();
    test::RecordingPrompter prompter;
    {
        frmTop w(test::QuietWindowOptions(prompter));
        w.SetDemonstration(true);
        w.show();
        w.resize(800, 600);
        w.Engine().listeningWindowMs = 200;
        w.Engine().Serial().SetResponseWaitTime(60);
        EXPECT_TRUE(w.windowTitle().contains("Demonstration")) << w.windowTitle().toStdString();
        w.RunTestMenu(100);

        auto* tree = w.findChild<QTreeWidget*>("trvTLN2");
        ASSERT_NE(tree, nullptr);
        int items = 0;
        for (QTreeWidgetItemIterator it(tree); *it; ++it, ++items)
            EXPECT_EQ((*it)->toolTip(0), (*it)->text(0));
        EXPECT_GT(items, 20);
        // The held port's reason is wider than the tree: it scrolls sideways, uncut.
        EXPECT_GT(tree->horizontalScrollBar()->maximum(), 0);
        EXPECT_EQ(tree->textElideMode(), Qt::ElideNone);
        // The run's end is in sight, not its start.
        const auto done =
            tree->findItems("All Tests Completed", Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(done.size(), 1);
        EXPECT_TRUE(tree->viewport()->rect().intersects(tree->visualItemRect(done[0])));
    }
    demo.reset();
    AppPaths::SetDeviceRoot(QString());
}

TEST(WindowReadability, NoWebsiteButtonWithoutASite) {
    frmAbout* box = frmAbout::Open(nullptr, false, QString(), {}, {});
    ASSERT_NE(box->findChild<QPushButton*>("cmdWebsite"), nullptr);
    EXPECT_TRUE(box->findChild<QPushButton*>("cmdWebsite")->isHidden());
    // The legal notice has the room it needs: nothing below the box's bottom edge.
    for (QLabel* l : box->findChildren<QLabel*>())
        EXPECT_LE(l->geometry().bottom(), box->height()) << l->objectName().toStdString();
    box->close();
    frmAbout* withSite =
        frmAbout::Open(nullptr, false, QStringLiteral("http://127.0.0.1:1/"), {}, {});
    EXPECT_FALSE(withSite->findChild<QPushButton*>("cmdWebsite")->isHidden());
    withSite->close();
}

}  // namespace
}  // namespace tl
