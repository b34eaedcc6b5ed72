// The About box: captions, version line, layout, its ways of closing and the update timer it arms.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/cli/memory_view.h"
#include "app/engine/update_flow.h"
#include "app/ui/frm_about.h"
#include "app/ui/mod_shell.h"
#include "core/timers.h"
#include "support/box_recorder.h"
#include "update/cls_auto_update.h"

namespace tl {
namespace {

// Looks a label up by object name. It returns "<missing>" when there is none, so an absent label
// fails the comparison instead of dereferencing null.
QString Text(const frmAbout& box, const char* name) {
    const auto* l = box.findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text() : QStringLiteral("<missing>");
}

// The version line takes the program file's modification date: 3 Jan 2022 set on an empty file
// gives "Monday Jan 3, 2022". A missing file leaves just "Version".
TEST(AboutBox, CaptionsAndVersionLineOfTheProgramFile) {
    QTemporaryDir dir;
    const QString exe = dir.filePath("TernlinkDiagN2");
    QFile f(exe);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2022, 1, 3), QTime(9, 30)),
                              QFileDevice::FileModificationTime));
    f.close();

    frmAbout box(nullptr, "1.4.7", exe);
    EXPECT_EQ(box.windowTitle(),
              QStringLiteral("About TernlinkDiagN2 - Ternlink JCI N2 Bus Diagnostics"));
    EXPECT_EQ(Text(box, "lblTitle"),
              QStringLiteral("TernlinkDiagN2 - Ternlink N2 Bus Diagnostics"));
    EXPECT_EQ(Text(box, "lblVersion"), QStringLiteral("Version 1.4.7 - Monday Jan 3, 2022"));
    EXPECT_EQ(Text(box, "lblDescription"),
              QStringLiteral("This program uses the Ternlink device to perform Diagnostics on a "
                             "N2 Bus"));
    EXPECT_EQ(box.findChild<QPushButton*>("cmdWebsite")->text(), QStringLiteral("&Website"));
    EXPECT_EQ(box.findChild<QPushButton*>("cmdOK")->text(), QStringLiteral("&OK"));

    frmAbout noFile(nullptr, "1.4.7", dir.filePath("missing"));
    EXPECT_EQ(Text(noFile, "lblVersion"), QStringLiteral("Version"));
}

// The box is exactly as wide as the banner. The logo and the title both start 100 twips, converted
// to pixels by integer division, below the banner's bottom.
TEST(AboutBox, LayoutFollowsTheBanner) {
    frmAbout box(nullptr, "1.4.7");
    const auto* banner = box.findChild<QLabel*>("Image2");
    const auto* logo = box.findChild<QLabel*>("Image1");
    EXPECT_EQ(box.width(), banner->pixmap().width());
    const int t = banner->pixmap().height() + 100 / frmAbout::kTwipsPerPixel;
    EXPECT_EQ(logo->y(), t);
    EXPECT_EQ(box.findChild<QLabel*>("lblTitle")->y(), t);
    // Title, copyright, version and description in that order, none over another, all inside.
    int bottom = 0;
    for (const char* name : {"lblTitle", "lblCopyright", "lblVersion", "lblDescription"}) {
        const auto* l = box.findChild<QLabel*>(name);
        // Each label starts at or below the bottom of the one before it.
        EXPECT_GE(l->y(), bottom) << name;
        bottom = l->geometry().bottom();
    }
    // Every child widget lies wholly inside the box.
    for (const QWidget* w : box.findChildren<QWidget*>()) {
        EXPECT_TRUE(box.rect().contains(w->geometry())) << w->objectName().toStdString();
    }
}

// Each way of closing the box unloads it once, and that arms the update timer.
TEST(AboutBox, EveryWayOfClosingUnloadsOnceAndArmsTheUpdateTimer) {
    struct Row {
        const char* name;
        std::function<void(frmAbout&)> close;
    };
    const Row rows[] = {
        {"OK", [](frmAbout& b) { b.findChild<QPushButton*>("cmdOK")->click(); }},
        {"double-click",
         [](frmAbout& b) {
             QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(5, 5), b.mapToGlobal(QPointF(5, 5)),
                           Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(&b, &e);
         }},
        {"close timer",
         [](frmAbout& b) {
             // Shortens the automatic close to 50 ms and waits up to 2 s for the box to hide.
             b.SetCloseInterval(50);
             WaitUntil([&] { return !b.isVisible(); }, 10, 2000);
         }},
        {"window closed", [](frmAbout& b) { b.close(); }},
        {"escape",
         [](frmAbout& b) {
             QKeyEvent e(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&b, &e);
         }},
    };
    for (const Row& r : rows) {
        MemoryResultsView view;
        test::BoxRecorder boxes;
        clsAutoUpdate au;
        UpdateFlow flow(view, boxes, au, {});
        // StartUpTimer leaves the interval at 0, so only the unload can make it 1000.
        flow.StartUpTimer();
        frmAbout box;
        int unloads = 0;
        QObject::connect(&box, &frmAbout::Unloaded, [&] {
            ++unloads;
            flow.AboutUnloaded();
        });
        box.show();
        // Showing the box starts its countdown of about five seconds.
        EXPECT_GT(box.CloseTimeLeft(), 4500) << r.name;
        r.close(box);
        box.close();  // a second close after the unload changes nothing
        EXPECT_FALSE(box.isVisible()) << r.name;
        EXPECT_EQ(unloads, 1) << r.name;
        EXPECT_EQ(flow.TimerInterval(), 1000) << r.name;
        // After unloading, the close countdown is stopped.
        EXPECT_EQ(box.CloseTimeLeft(), 0) << r.name;
    }
}

// 600 ms after activation the countdown is below 4500 ms. The Website button opens the URL through
// the callback, restarts the five seconds and leaves the box open.
TEST(AboutBox, WebsiteOpensTheSiteAndGivesFiveMoreSeconds) {
    frmAbout box;
    QStringList opened;
    box.SetWebsite("http://127.0.0.1:1/", [&](const QString& url) {
        opened << url;
        return true;
    });
    box.show();
    // Activation (which starts the five seconds anew as well) comes a little after the showing.
    WaitUntil([&] { return box.isActiveWindow(); }, 10, 500);
    ASSERT_TRUE(WaitMs(600));
    EXPECT_LT(box.CloseTimeLeft(), 4500);
    box.findChild<QPushButton*>("cmdWebsite")->click();
    EXPECT_EQ(opened, QStringList{"http://127.0.0.1:1/"});
    EXPECT_GT(box.CloseTimeLeft(), 4900);
    EXPECT_TRUE(box.isVisible());
}

// At start-up: the splash closes itself after five seconds, its unload arms the check, the check
// runs one second later, once; a later About box leaves the timer alone.
TEST(AboutBox, SplashClosesAfterFiveSecondsAndTheCheckRunsOnceASecondLater) {
    // With an empty interface list, the automatic check finds no network and stays silent.
    MemoryResultsView view;
    test::BoxRecorder boxes;
    clsAutoUpdate au;
    au.SetInterfaceSource([] { return QList<NetInterfaceState>{}; });  // no network: silent
    UpdateFlow flow(view, boxes, au, {});
    int checks = 0;
    QObject::connect(&flow, &UpdateFlow::CheckFinished, [&] { ++checks; });
    flow.StartUpTimer();

    QElapsedTimer clock;
    clock.start();
    // true opens the splash form, which stays on top. Its unload callback arms the flow's timer.
    QPointer<frmAbout> splash =
        frmAbout::Open(nullptr, true, au.WebsiteRoot(), {}, [&] { flow.AboutUnloaded(); });
    EXPECT_TRUE(splash->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(splash->isVisible());
    // The QPointer becomes null once the splash is deleted after unloading.
    ASSERT_TRUE(WaitUntil([&] { return splash.isNull(); }, 10, 7000)) << "deleted when unloaded";
    // The splash closes itself between 4990 and 5600 ms, and the check follows about one second
    // later, at 5990 ms or more.
    EXPECT_GE(clock.elapsed(), 4990);
    EXPECT_LT(clock.elapsed(), 5600);
    EXPECT_EQ(flow.TimerInterval(), 1000);
    ASSERT_TRUE(WaitUntil([&] { return checks > 0; }, 10, 2000));
    EXPECT_GE(clock.elapsed(), 5990);
    EXPECT_TRUE(boxes.boxes.isEmpty());
    EXPECT_FALSE(flow.TimerEnabled());

    // false opens an ordinary About box, which is not kept on top.
    QPointer<frmAbout> about =
        frmAbout::Open(nullptr, false, au.WebsiteRoot(), {}, [&] { flow.AboutUnloaded(); });
    EXPECT_FALSE(about->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_GT(about->CloseTimeLeft(), 4500);
    about->cmdOK_Click(0);
    // Closing it re-arms nothing: after 1.3 s there is still only one check, and the timer is
    // still disabled at interval 0.
    ASSERT_TRUE(WaitMs(1300));
    EXPECT_EQ(checks, 1);
    EXPECT_FALSE(flow.TimerEnabled());
    EXPECT_EQ(flow.TimerInterval(), 0);
}

// An empty target and one made only of spaces both return false.
TEST(OpenWithShell, EmptyTargetDoesNothing) {
    EXPECT_FALSE(OpenWithShell(QString()));
    EXPECT_FALSE(OpenWithShell(QStringLiteral("  ")));
}

}  // namespace
}  // namespace tl
