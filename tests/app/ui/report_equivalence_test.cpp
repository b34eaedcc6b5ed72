// A headless run's --report file holds what File > Save writes after the same run in the window.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/ui/frm_top.h"
#include "serial/c_serial_com_v2.h"
#include "settings/app_paths.h"
#include "sim/demo_session.h"
#include "sim/scenario.h"
#include "support/quiet_window.h"
#include "support/recording_prompter.h"
#include "support/whole_run.h"

namespace tl {
namespace {

// Gives an empty string when the file cannot be opened, so a missing report fails the checks below
// as empty text.
QString ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(ReportEquivalence, HeadlessReportEqualsTheWindowsSavedReport) {
    QTemporaryDir dir;
    const QString headlessFile = dir.filePath("headless.rtf");
    const QString windowFile = dir.filePath("window.rtf");

    // Headless, on the built-in virtual adapters.
    const test::ProgramResult r =
        test::RunProgram({"--run", "all", "--demo", "--project", "JobName=Tower B", "--project",
                          "City=Oakville", "--project", "Province=ON", "--report", headlessFile},
                         QString(), 300, 100);
    // The headless program must finish in time; its error output is printed when it does not.
    ASSERT_TRUE(r.finished) << r.err.toStdString();
    ASSERT_FALSE(ReadAll(headlessFile).isEmpty()) << r.err.toStdString();

    // The same run in the window, then File > Save.
    AppPaths::SetDataDir(dir.path());
    QString error;
    // The window run has no --demo flag, so a demo session on the demo scenario supplies the
    // virtual adapters here.
    auto demo = DemoSession::Start(Scenario::Demo(), &error);
    ASSERT_TRUE(demo) << error.toStdString();
    test::RecordingPrompter boxes;
    {
        // The braces end the window before the demo session is reset below.
        frmTop w(test::QuietWindowOptions(boxes));
        // As the program does for --demo.
        w.Engine().SetVirtualAdapters(true);
        // These are the same 300 and 100 given to the headless run, so both runs wait alike.
        w.Engine().listeningWindowMs = 300;
        w.Engine().Serial().SetResponseWaitTime(100);
        w.Engine().ProjectRecord().JobName = "Tower B";
        w.Engine().ProjectRecord().City = "Oakville";
        w.Engine().ProjectRecord().Province = "ON";
        w.RunTestMenu(100);
        // Replaces the save dialog with one that always answers the fixed path, so SaveReport
        // writes without anyone choosing a file.
        w.chooseSaveFile = [&](QWidget*, const QString&, const QString&, const QString&,
                               const QString&) { return windowFile; };
        w.SaveReport();
    }
    // The demo is torn down and the data folder cleared, so later tests do not use this temporary
    // folder.
    demo.reset();
    AppPaths::SetDataDir(QString());

    const QString saved = ReadAll(windowFile);
    // Province follows the city after a comma, and the empty postal code leaves a trailing ", "
    // before the CRLF.
    EXPECT_TRUE(saved.contains("  JobName:     Tower B\r\n  City:        Oakville, ON, \r\n"));
    // Both texts pass through MaskDate before comparison, since the two runs take place at
    // different moments; comparing as std::string shows both texts when they differ.
    EXPECT_EQ(test::MaskDate(ReadAll(headlessFile)).toStdString(),
              test::MaskDate(saved).toStdString());
}

}  // namespace
}  // namespace tl
