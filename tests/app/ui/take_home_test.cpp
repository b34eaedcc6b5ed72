// What the technician takes home from the window: the voltage pane beside the tree, File > Save
// as PDF, Save Results as JSON and Compare with Earlier Results, on the built-in virtual
// adapters.
#include <gtest/gtest.h>

#include <QAction>
#include <QDockWidget>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "app/ui/frm_top.h"
#include "app/ui/voltage_pane.h"
#include "serial/c_serial_com_v2.h"
#include "settings/app_paths.h"
#include "sim/demo_session.h"
#include "support/quiet_window.h"
#include "support/recording_prompter.h"

namespace tl {
namespace {

class TakeHome : public ::testing::Test {
  protected:
    TakeHome() {
        AppPaths::SetDataDir(data_.path());
        ResetAbort();
        QString error;
        demo_ = DemoSession::Start(Scenario::Demo(), &error);
        EXPECT_NE(demo_, nullptr) << error.toStdString();
        window_ = std::make_unique<frmTop>(test::QuietWindowOptions(recorder_));
        window_->Engine().SetVirtualAdapters(true);
        window_->Engine().listeningWindowMs = 100;
        window_->Engine().Serial().SetResponseWaitTime(60);
        window_->chooseSaveFile = [this](QWidget*, const QString&, const QString&, const QString&,
                                         const QString&) { return saveAs_; };
        window_->chooseOpenFile = [this](QWidget*, const QString&, const QString&, const QString&) {
            return openFile_;
        };
        window_->resize(1000, 600);
        window_->show();
    }
    ~TakeHome() override {
        window_.reset();
        demo_.reset();
        ResetAbort();
    }
    void Trigger(const char* name) { window_->findChild<QAction*>(name)->trigger(); }
    VoltagePane* Pane() { return window_->findChild<VoltagePane*>("picVoltages"); }

    QTemporaryDir data_;
    QTemporaryDir out_;
    std::unique_ptr<DemoSession> demo_;
    test::RecordingPrompter recorder_;
    std::unique_ptr<frmTop> window_;
    QString saveAs_;
    QString openFile_;
};

TEST_F(TakeHome, PaneShowsTheMarkersBesideTheTreeAfterARun) {
    auto* dock = window_->findChild<QDockWidget*>("dockVoltages");
    ASSERT_NE(dock, nullptr);
    EXPECT_TRUE(dock->isVisible());
    EXPECT_EQ(Pane()->PictureCount(), 0);
    Trigger("mnuTestOBD");
    ASSERT_EQ(Pane()->PictureCount(), 1);  // COM1 has OBD, COM3 has none
    // The tree and the picture are seen at once, and the picture in the tree's colours.
    EXPECT_TRUE(window_->findChild<QTreeWidget*>("trvTLN2")->isVisible());
    const QImage shot = Pane()->grab().toImage();
    int green = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) green += (shot.pixel(x, y) & 0xFFFFFF) == 0x008000;
    EXPECT_GT(green, 20);

    // A new run starts without the old pictures.
    window_->Engine().StartOfRun();
    EXPECT_EQ(Pane()->PictureCount(), 0);
}

TEST_F(TakeHome, FileCommandsWriteThePdfAndTheJsonAndCompare) {
    // Before a run there is nothing to write.
    saveAs_ = out_.filePath("early.json");
    Trigger("mnuSaveJson");
    Trigger("mnuSavePdf");
    EXPECT_EQ(recorder_.Texts(), (QStringList{"There are No Results to Save", "Report is Empty"}));
    EXPECT_FALSE(QFile::exists(saveAs_));
    recorder_.Clear();

    Trigger("mnuTestAll");
    saveAs_ = out_.filePath("visit.json");
    Trigger("mnuSaveJson");
    saveAs_ = out_.filePath("visit.pdf");
    Trigger("mnuSavePdf");
    EXPECT_TRUE(recorder_.messages.isEmpty()) << recorder_.Texts().join('\n').toStdString();

    QFile json(out_.filePath("visit.json"));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QJsonObject results = QJsonDocument::fromJson(json.readAll()).object();
    EXPECT_TRUE(results.value("virtual_adapters").toBool());
    EXPECT_EQ(results.value("outcome").toString(), "completed");
    QProcess validate;
    validate.start("python3", {TL_SOURCE_DIR "/scripts/validate_results.py", json.fileName()});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();

    QFile pdf(out_.filePath("visit.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5) == "%PDF-");

    // Compare the same run with what it saved: no change, no band crossed.
    openFile_ = json.fileName();
    Trigger("mnuCompare");
    EXPECT_TRUE(recorder_.messages.isEmpty()) << recorder_.Texts().join('\n').toStdString();
    const QString log = window_->RunLog();
    EXPECT_TRUE(log.contains("...  COM  1 - TL000001 - Matched by Serial Number"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("...  ->N2 Pos Change = +0.000 Volts"));
    EXPECT_FALSE(log.contains("Band Changed"));
    // Comparing again replaces the section instead of failing on its keys.
    Trigger("mnuCompare");
    EXPECT_EQ(window_->RunLog().count("COM  1 - TL000001 - Matched by Serial Number"), 2);
    EXPECT_EQ(window_->Engine().ResultsTree().Find("CMP1")->caption,
              "COM  1 - TL000001 - Matched by Serial Number");

    // An earlier file that is not results: said plainly, the run untouched.
    const QString before = window_->RunLog();
    openFile_ = out_.filePath("visit.pdf");
    Trigger("mnuCompare");
    ASSERT_EQ(recorder_.messages.size(), 1);
    EXPECT_TRUE(recorder_.messages[0].text.contains("is not a results file of this program"));
    EXPECT_EQ(window_->RunLog(), before);

    // A file that cannot be written: the reason, and nothing left behind.
    recorder_.Clear();
    saveAs_ = out_.filePath("missing/visit.pdf");
    Trigger("mnuSavePdf");
    ASSERT_EQ(recorder_.messages.size(), 1);
    EXPECT_TRUE(
        recorder_.messages[0].text.startsWith("The PDF Report could not be saved to " + saveAs_));
}

}  // namespace
}  // namespace tl
