// The setup check in the main window: Help > Check Setup, and the findings beneath "No Ternlink
// Devices Found". COM numbers 51 and up are this file's own (lock files are named after the tty).
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "app/ui/frm_top.h"
#include "serial/c_serial_com_v2.h"
#include "settings/app_paths.h"
#include "sim/demo_session.h"
#include "support/quiet_window.h"
#include "support/recording_prompter.h"

namespace tl {
namespace {

// Matches exact text at any depth and gives the first hit, or null when there is none.
QTreeWidgetItem* FindItem(QTreeWidget* tree, const QString& text) {
    const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// A null item gives an empty list, so missing sections fail as list mismatches.
QStringList ChildTexts(QTreeWidgetItem* item) {
    QStringList out;
    for (int i = 0; item && i < item->childCount(); ++i) out << item->child(i)->text(0);
    return out;
}

// Each test has its own data folder and a reset abort state; teardown ends the window before the
// demo session, then clears the device root.
class SetupCheckWindow : public ::testing::Test {
  protected:
    SetupCheckWindow() {
        AppPaths::SetDataDir(data_.path());
        ResetAbort();
    }
    ~SetupCheckWindow() override {
        // The window goes first, while the demo's adapters still exist.
        window_.reset();
        demo_.reset();
        AppPaths::SetDeviceRoot(QString());
        ResetAbort();
    }
    void OpenWindow() {
        window_ = std::make_unique<frmTop>(test::QuietWindowOptions(recorder_));
        window_->show();
        // Short listening and reply waits keep the run quick on virtual adapters.
        window_->Engine().listeningWindowMs = 200;
        window_->Engine().Serial().SetResponseWaitTime(60);
    }
    QTreeWidget* Tree() const { return window_->findChild<QTreeWidget*>("trvTLN2"); }
    QAction* Action(const char* name) const { return window_->findChild<QAction*>(name); }

    QTemporaryDir data_;
    std::unique_ptr<DemoSession> demo_;
    test::RecordingPrompter recorder_;
    std::unique_ptr<frmTop> window_;
};

TEST_F(SetupCheckWindow, HelpCommandAddsItsOwnSectionAndLeavesTheRunAsItWas) {
    Scenario scenario;
    AdapterScenario usable;
    // One ready adapter on COM 51, one held open by picocom on 52, and one on 53 with no driver
    // bound.
    usable.com = 51;
    AdapterScenario held;
    held.com = 52;
    held.holder = "picocom";
    AdapterScenario unbound;
    unbound.com = 53;
    unbound.driverBound = false;
    unbound.serial = "TL000053";
    scenario.adapters = {usable, held, unbound};
    QString error;
    demo_ = DemoSession::Start(scenario, &error);
    ASSERT_NE(demo_, nullptr) << error.toStdString();
    OpenWindow();

    // A full run comes first, so the check can be shown to leave its results alone.
    Action("mnuTestAll")->trigger();
    const QString log = window_->RunLog();
    ASSERT_NE(FindItem(Tree(), "All Tests Completed"), nullptr);
    const int runNodes = Tree()->topLevelItem(0)->childCount();

    // Triggered twice to show the second check replaces the first section.
    for (int twice = 0; twice < 2; ++twice) Action("mnuCheckSetup")->trigger();

    QTreeWidgetItem* section =
        FindItem(Tree(), "Setup Check - Why an Adapter is Missing or Cannot be Opened");
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(section->isExpanded());
    EXPECT_EQ(section->parent(), Tree()->topLevelItem(0));
    // Asked twice, shown once: the second check replaces the first.
    EXPECT_EQ(Tree()->topLevelItem(0)->childCount(), runNodes + 1);
    const QString root = AppPaths::DeviceRoot();
    QStringList findings = ChildTexts(section);
    // The pid changes each run and the device root is a temporary path, so both are masked.
    findings.replaceInStrings(QRegularExpression("\\(pid [0-9]+\\)"), "(pid N)");
    findings.replaceInStrings(root + "/", "<root>/");
    // The tty number is one below the COM number: COM 51 is ttyUSB50 and COM 52 is ttyUSB51.
    EXPECT_EQ(findings,
              QStringList({"COM 51 (<root>/dev/ttyUSB50) is ready to use.",
                           "COM 52 (<root>/dev/ttyUSB51) is in use by picocom (pid N). Close that "
                           "program, then start the test again.",
                           "USB 1-53 (Ternlink adapter 0403:DCBA, serial TL000053) has no serial "
                           "port: no driver is bound to it. The udev rules that hand this adapter "
                           "to the FTDI driver are missing: install the TernlinkDiagN2 package (it "
                           "brings <root>/usr/lib/udev/rules.d/60-ternlinkdiagn2.rules), then "
                           "unplug the adapter and plug it in again."}));
    // The setup check writes nothing to the report.
    EXPECT_EQ(window_->RunLog(), log) << "the report is untouched";
    EXPECT_NE(FindItem(Tree(), "All Tests Completed"), nullptr);
}

TEST_F(SetupCheckWindow, NoTernlinkDevicesFoundIsFollowedByTheFindings) {
    // A device root with the driver and an adapter's USB device that no driver took.
    QTemporaryDir root;
    // A minimal device tree: a USB device 1-9, an ftdi_sio driver folder and the usb devices
    // folder.
    const QString usb = root.filePath("sys/devices/pci0000:00/usb1/1-9");
    QDir().mkpath(usb);
    QDir().mkpath(root.filePath("sys/bus/usb-serial/drivers/ftdi_sio"));
    QDir().mkpath(root.filePath("sys/bus/usb/devices"));
    // Values end in a newline as sysfs files do; the finding shows the product id in capitals
    // (dcb9 becomes DCB9).
    for (const auto& [name, value] : QList<QPair<QString, QByteArray>>{
             {"idVendor", "0403\n"}, {"idProduct", "dcb9\n"}, {"serial", "TL000009\n"}}) {
        QFile f(usb + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(value);
    }
    // A relative link from sys/bus/usb/devices/1-9 to the device folder, in the way sysfs links
    // devices.
    ASSERT_TRUE(QFile::link("../../../devices/pci0000:00/usb1/1-9",
                            root.filePath("sys/bus/usb/devices/1-9")));
    // This test starts no demo session; the window sees only this device tree.
    AppPaths::SetDeviceRoot(root.path());
    OpenWindow();

    Action("mnuTestAll")->trigger();
    QTreeWidgetItem* none = FindItem(Tree(), "No Ternlink Devices Found");
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->isExpanded());
    QStringList findings = ChildTexts(none);
    findings.replaceInStrings(root.path() + "/", "<root>/");
    EXPECT_EQ(findings,
              QStringList({"USB 1-9 (Ternlink adapter 0403:DCB9, serial TL000009) has no serial "
                           "port: no driver is bound to it. The udev rules that hand this adapter "
                           "to the FTDI driver are missing: install the TernlinkDiagN2 package (it "
                           "brings <root>/usr/lib/udev/rules.d/60-ternlinkdiagn2.rules), then "
                           "unplug the adapter and plug it in again."}));
    // One box; the report says what the tree says: the box's words, then why.
    EXPECT_EQ(recorder_.Texts(),
              QStringList({"This Program can only be used with Ternlink Interfaces"}));
    // The report carries the box text followed by each finding, indented with "  ->".
    const QString log = window_->RunLog();
    EXPECT_TRUE(
        log.contains("...This Program can only be used with Ternlink Interfaces\r\n"
                     "...  ->USB 1-9 (Ternlink adapter 0403:DCB9, serial TL000009) has no "
                     "serial port"))
        << log.toStdString();
    EXPECT_TRUE(log.endsWith("then unplug the adapter and plug it in again.\r\n"))
        << log.toStdString();
}

// With every adapter ready the heading says so, the findings are scrolled into sight below a
// long run, and the status bar does not go on saying the check is under way.
TEST_F(SetupCheckWindow, AllReadyIsSaidInTheHeadingAndTheFindingsAreInSight) {
    Scenario scenario;
    // Four ready adapters, serials TL000054 to TL000057.
    for (int com : {54, 55, 56, 57}) {
        AdapterScenario a;
        a.com = com;
        a.serial = QStringLiteral("TL0000%1").arg(com);
        scenario.adapters.append(a);
    }
    QString error;
    demo_ = DemoSession::Start(scenario, &error);
    ASSERT_NE(demo_, nullptr) << error.toStdString();
    OpenWindow();
    // A small window puts the findings below a long run, so they have to be scrolled into view.
    window_->resize(800, 600);
    Action("mnuTestAll")->trigger();
    Action("mnuCheckSetup")->trigger();
    QTreeWidgetItem* section = FindItem(Tree(), "Setup Check - Every Attached Adapter is Ready");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(FindItem(Tree(), "Setup Check - Why an Adapter is Missing or Cannot be Opened"),
              nullptr);
    ASSERT_GT(section->childCount(), 0);
    QTreeWidgetItem* last = section->child(section->childCount() - 1);
    // Both the heading and the last finding must lie inside the visible part of the tree.
    const QRect shown = Tree()->viewport()->rect();
    EXPECT_TRUE(shown.intersects(Tree()->visualItemRect(section)));
    EXPECT_TRUE(shown.intersects(Tree()->visualItemRect(last)));
    const auto* status = window_->findChild<QLabel*>("sbTopPanel1");
    ASSERT_NE(status, nullptr);
    // The status bar must have moved past the check's in-progress text.
    EXPECT_NE(status->text(), "Checking the Setup");
}

}  // namespace
}  // namespace tl
