// The report: project block, the data-changed notice, File > Save and File > Print.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/ui/frm_top.h"
#include "core/timers.h"

namespace tl {
namespace {

// Records each box as "title: text" and always answers Ok, so tests can check which boxes appeared
// without any being shown.
class RecordingBoxes : public Prompter {
  public:
    MsgAnswer MessageBox(const QString& text, const QString& title, MsgIcon, MsgButtons) override {
        boxes << title + ": " + text;
        return MsgAnswer::Ok;
    }
    void ShowSerialConfigDialog() override {}
    QStringList boxes;
};

// Each test gets a fresh, shown window with recorded boxes, no update check and a fixed date line.
struct WindowFixture : ::testing::Test {
    RecordingBoxes boxes;
    std::unique_ptr<frmTop> w;
    QTemporaryDir dir;
    WindowFixture() {
        WindowOptions o;
        o.prompter = &boxes;
        o.updateCheck = false;
        w = std::make_unique<frmTop>(o);
        // A fixed date line keeps the report text the same from one run to the next.
        w->Engine().dateLine = [] { return QStringLiteral("12/12/2026 - 1:02:03 PM"); };
        // Shown because isVisible on a child such as the notice is false while its window is
        // hidden.
        w->show();
    }
    // Fields are looked up by index: 0 to 6 match the labels in the third test, 7 is the city, 8
    // and 9 share the city line, and 10 is the telephone.
    QLineEdit* Field(int i) { return w->findChild<QLineEdit*>(QStringLiteral("txtInfo%1").arg(i)); }
    QLabel* Notice() { return w->findChild<QLabel*>("lblReportDataChanges"); }
    QTabWidget* Tabs() { return w->findChild<QTabWidget*>("tabDiag"); }
    // Runs the shared start and end of a run, which is what writes a report.
    void Report() {
        // The two calls in this order make one run; its report is then read through RunLog.
        w->Engine().StartOfRun();
        w->Engine().EndOfRun();
    }
};

TEST_F(WindowFixture, NoticeOnlyAfterAReportAndUntilTheNextReport) {
    // Tab 1 is Project, the tab that holds the fields.
    Tabs()->setCurrentIndex(1);
    QTest::keyClicks(Field(0), "Job");
    // Before any report there is nothing to be out of date, so typing shows no notice.
    EXPECT_FALSE(Notice()->isVisible());

    Report();  // selects the results tab: the edited field reaches the record first
    // A report line is two spaces, the label, padding up to the value's column, the value and
    // CRLF.
    EXPECT_TRUE(w->RunLog().contains("  JobName:     Job\r\n"));
    Tabs()->setCurrentIndex(1);
    QTest::keyClicks(Field(3), "Ann");
    // An edit made after a report shows the notice until the next report.
    EXPECT_TRUE(Notice()->isVisible());
    EXPECT_EQ(Notice()->text(),
              "Please re-reun the Diagnostic tests if you wish these Changes to be included in the "
              "Report");
    // Moving to the Report tab and back keeps the notice.
    Tabs()->setCurrentIndex(2);
    Tabs()->setCurrentIndex(1);
    EXPECT_TRUE(Notice()->isVisible());

    Report();
    // The next report hides the notice again and carries the newer value.
    EXPECT_FALSE(Notice()->isVisible());
    EXPECT_TRUE(w->RunLog().contains("  Operator:    Ann\r\n"));
}

TEST_F(WindowFixture, KeysThatTypeNothingAreNoChange) {
    Report();
    Tabs()->setCurrentIndex(1);
    Field(3)->setFocus();
    // None of these keys types a character, so none may show the notice or set DataChanged.
    for (Qt::Key key : {Qt::Key_Shift, Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_Tab,
                        Qt::Key_Backtab, Qt::Key_Control}) {
        QTest::keyClick(Field(3), key);
        EXPECT_FALSE(Notice()->isVisible()) << key;
        EXPECT_FALSE(w->Engine().ProjectRecord().DataChanged) << key;
    }
    // Shift+A types a capital letter, which counts as a change.
    QTest::keyClick(Field(3), Qt::Key_A, Qt::ShiftModifier);
    EXPECT_TRUE(Notice()->isVisible());
    EXPECT_TRUE(w->Engine().ProjectRecord().DataChanged);
}

// A value changed any way but typing reaches the next report as typing does, and shows the
// notice; a key that changes nothing (Escape) shows none.
TEST_F(WindowFixture, EveryWayOfChangingAFieldReachesTheNextReport) {
    // Labels for fields 0 to 6 in field order; each report line is label, value and CRLF.
    const char* const labels[] = {
        "  JobName:     ", "  Contract:    ", "  Number:      ", "  Operator:    ",
        "  Location:    ", "  Address1:    ", "  Address2:    "};
    struct Way {
        const char* name;
        std::function<void(QLineEdit*, const QString&)> change;
    };
    // Three ways of changing a field that do not go through plain typing.
    const Way ways[] = {
        {"menu paste",
         [](QLineEdit* e, const QString& v) {
             QGuiApplication::clipboard()->setText(v);
             e->paste();  // what the field's own right-click Paste runs
         }},
        {"Ctrl+V",
         [](QLineEdit* e, const QString& v) {
             QGuiApplication::clipboard()->setText(v);
             // Ctrl+V reaches the same paste through the key handler instead of the context menu.
             QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
         }},
        {"undo",
         [](QLineEdit* e, const QString& v) {
             // The value was there before the report; the technician undoes a slip.
             e->setText(v);
             // Select all, type "slip" over it and undo: the undo alone brings the field back to
             // v.
             e->selectAll();
             e->insert(QStringLiteral("slip"));
             e->undo();
         }},
    };
    for (const Way& way : ways) {
        // Fields 0 to 9; the telephone, field 10, is left out because it never reaches the report.
        for (int i = 0; i <= 9; ++i) {
            SCOPED_TRACE(std::string(way.name) + " into field " + std::to_string(i));
            // Clearing every field keeps values from earlier rounds out of this round's report.
            for (QLineEdit* f : w->findChildren<QLineEdit*>()) f->clear();
            // Province and postal code are written only on a city line.
            if (i >= 8) Field(7)->setText(QStringLiteral("Town"));
            Report();
            Tabs()->setCurrentIndex(1);
            Field(i)->setFocus();
            // Escape is sent first to show that a key which changes nothing leaves the record
            // unchanged.
            QTest::keyClick(Field(i), Qt::Key_Escape);
            EXPECT_FALSE(Notice()->isVisible()) << "Escape changes nothing";
            EXPECT_FALSE(w->Engine().ProjectRecord().DataChanged);
            // A distinct value per field, such as V7x for the city, so the log check for one field
            // cannot match another's value.
            const QString value = QStringLiteral("V%1x").arg(i);
            way.change(Field(i), value);
            EXPECT_TRUE(Notice()->isVisible());
            Report();
            const QString log = w->RunLog();
            // Fields 0 to 6 each have a line of their own; 7 to 9 are checked only for the city
            // line and the value.
            if (i <= 6) {
                EXPECT_TRUE(log.contains(labels[i] + value + "\r\n")) << log.toStdString();
            } else {
                // City, province and postal code share the city line.
                EXPECT_TRUE(log.contains("  City:        ")) << log.toStdString();
                EXPECT_TRUE(log.contains(value)) << log.toStdString();
            }
        }
    }
}

// Every save and open dialog starts in Documents, then in the folder last used: never in the
// program's own folder (/usr/bin once installed).
TEST_F(WindowFixture, EveryFileDialogStartsInDocumentsThenTheLastFolder) {
    Report();
    // HOME is pointed at the temporary folder, so the Documents folder is looked for under it.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", dir.path().toLocal8Bit());
    ASSERT_TRUE(QDir(dir.path()).mkdir("Documents"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("site"));
    QStringList folders;
    QString answer;
    w->chooseSaveFile = [&](QWidget*, const QString&, const QString& folder, const QString&,
                            const QString&) {
        folders << folder;
        return answer;
    };
    w->chooseOpenFile = [&](QWidget*, const QString&, const QString& folder, const QString&) {
        folders << folder;
        return QString();
    };
    // Expected folders: the first PDF save and the JSON save start in Documents; the JSON save
    // answers site/visit.json, so the later PDF save, Save and Compare start in site even though
    // the third call was cancelled.
    w->SaveReportPdf();
    answer = dir.filePath("site/visit.json");
    w->SaveResultsJson();
    answer.clear();
    w->SaveReportPdf();
    w->SaveReport();
    w->CompareWithEarlier();
    // HOME is put back before the checks run.
    qputenv("HOME", home);
    const QString docs = dir.filePath("Documents"), site = dir.filePath("site");
    EXPECT_EQ(folders, QStringList({docs, docs, site, site, site}));
}

// Closing with results not saved asks once: Cancel keeps the window, and closing again ends.
TEST_F(WindowFixture, ClosingWithUnsavedResultsAsksOnce) {
    Report();
    boxes.boxes.clear();
    // Answers Ok only when Ok is the sole button and Cancel otherwise, so the unsaved-results
    // question is declined.
    class Answering : public Prompter {
      public:
        MsgAnswer MessageBox(const QString& text, const QString&, MsgIcon,
                             MsgButtons buttons) override {
            asked << text;
            return buttons == MsgButtons::Ok ? MsgAnswer::Ok : MsgAnswer::Cancel;
        }
        void ShowSerialConfigDialog() override {}
        QStringList asked;
    };
    Answering answering;
    WindowOptions o;
    o.prompter = &answering;
    o.updateCheck = false;
    o.splash = false;
    // A second window of its own, with no splash, so only its close is observed.
    frmTop window(o);
    window.show();
    window.Engine().StartOfRun();
    window.Engine().EndOfRun();
    // The unsaved run makes close ask; the Cancel answer keeps the window open.
    window.close();
    EXPECT_TRUE(window.isVisible()) << "Cancel keeps the window";
    ASSERT_EQ(answering.asked.size(), 1);
    EXPECT_TRUE(answering.asked[0].contains("not been saved")) << answering.asked[0].toStdString();
    // The second close ends without a second question.
    window.close();
    EXPECT_FALSE(window.isVisible()) << "the second close ends";
    EXPECT_EQ(answering.asked.size(), 1);
    // Closing asked the application to end; let it, so later tests get working event loops.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    qApp->exec();
    ResetAbort();
}

TEST_F(WindowFixture, TelephoneMarksChangedButNeverReachesTheReport) {
    Tabs()->setCurrentIndex(1);
    // Field 10 is the telephone.
    QTest::keyClicks(Field(10), "555-1234");
    EXPECT_TRUE(w->Engine().ProjectRecord().DataChanged);
    Report();
    // The telephone marks the record changed, yet it neither reaches the log nor stays in the
    // record.
    EXPECT_FALSE(w->RunLog().contains("555"));
    EXPECT_TRUE(w->Engine().ProjectRecord().Telephone.isEmpty());
}

// The program's own folder is no place for reports once installed: Save starts in the user's
// documents folder, or the home folder when there is none.
TEST_F(WindowFixture, SaveDialogStartsInTheDocumentsFolder) {
    Report();
    const QByteArray home = qgetenv("HOME");
    // With HOME in the temporary folder, the first Save should start in its Documents folder and,
    // once that is removed, in HOME itself.
    qputenv("HOME", dir.path().toLocal8Bit());
    QStringList folders;
    w->chooseSaveFile = [&](QWidget*, const QString&, const QString& folder, const QString&,
                            const QString&) {
        folders << folder;
        return QString();
    };
    ASSERT_TRUE(QDir(dir.path()).mkdir("Documents"));
    w->SaveReport();
    ASSERT_TRUE(QDir(dir.path()).rmdir("Documents"));
    w->SaveReport();
    qputenv("HOME", home);
    EXPECT_EQ(folders.join(" | ").toStdString(),
              (dir.filePath("Documents") + " | " + dir.path()).toStdString());
}

TEST_F(WindowFixture, SaveWritesTheLogWithCrLfAndCancelWritesNothing) {
    Report();
    const QString path = dir.filePath("report.rtf");
    // The dialog's title, filter and default suffix are checked along with supplying the path.
    w->chooseSaveFile = [&](QWidget*, const QString& title, const QString&, const QString& filter,
                            const QString& suffix) {
        EXPECT_EQ(title, "Save ZARadeD2 Report");
        EXPECT_EQ(filter, "ZARadeD2 Reports (*.rtf);;All File (*.*)");
        EXPECT_EQ(suffix, "rtf");
        return path;
    };
    w->SaveReport();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file holds exactly the log's UTF-8 bytes, CRLF endings included, with no line-ending
    // conversion.
    EXPECT_EQ(f.readAll(), w->RunLog().toUtf8());
    EXPECT_TRUE(w->RunLog().contains("\r\n"));
    EXPECT_TRUE(boxes.boxes.isEmpty());

    // An empty answer means Cancel: no file is written and no box is shown.
    w->chooseSaveFile = [](QWidget*, const QString&, const QString&, const QString&,
                           const QString&) { return QString(); };
    QFile::remove(path);
    w->SaveReport();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(WindowFixture, UnwritableTargetKeepsTheOldFileAndSaysWhy) {
    Report();
    // A folder where the file should go.
    const QString folder = dir.filePath("taken");
    // A directory at the target path makes opening the file for writing fail.
    QDir().mkpath(folder);
    w->chooseSaveFile = [&](QWidget*, const QString&, const QString&, const QString&,
                            const QString&) { return folder; };
    w->SaveReport();
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(
        boxes.boxes[0].startsWith("Saving - VAD2Avevidurar Report: The Report could not be "
                                  "saved to " +
                                  folder));

    // A disk that fills up in the middle of the save (a file-size limit holds even for root):
    // the old report stays as it was.
    const QString old = dir.filePath("old.rtf");
    {
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old report");
    }
    w->chooseSaveFile = [&](QWidget*, const QString&, const QString&, const QString&,
                            const QString&) { return old; };
    // The file-size limit drops to 64 bytes, and SIGXFSZ is ignored so that an oversized write
    // fails with an error instead of ending the process; both are restored right after the save.
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit tiny = before;
    tiny.rlim_cur = 64;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &tiny);
    w->SaveReport();
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    QFile f(old);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old report"));
    ASSERT_EQ(boxes.boxes.size(), 2);
    EXPECT_TRUE(boxes.boxes[1].contains("could not be saved to " + old));
    // Only old.rtf is listed (taken is a folder), so the failed save left no other file beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"old.rtf"});
}

TEST_F(WindowFixture, EmptyReportSaysSoAndOpensNoDialog) {
    // With no report yet, Save and Print must both refuse before any dialog opens.
    bool dialog = false;
    w->chooseSaveFile = [&](QWidget*, const QString&, const QString&, const QString&,
                            const QString&) {
        dialog = true;
        return QString();
    };
    // The assignment sets the flag and returns true, as a chosen printer would.
    w->choosePrinter = [&](QPrinter&, QWidget*) { return dialog = true; };
    w->SaveReport();
    w->PrintReport();
    EXPECT_FALSE(dialog);
    EXPECT_EQ(boxes.boxes, (QStringList{"Saving - VAD2Avevidurar Report: Report is Empty",
                                        "Printing - VAZ2Ezev: There is No data to Print"}));
}

TEST_F(WindowFixture, PrintToPdfHoldsTheReportText) {
    w->Engine().ProjectRecord().JobName = "Tower B";
    Report();
    const QString pdf = dir.filePath("report.pdf");
    // The printer dialog is replaced by one that prints to a PDF file.
    w->choosePrinter = [&](QPrinter& printer, QWidget*) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    };
    w->PrintReport();
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith("%PDF"));
    EXPECT_TRUE(boxes.boxes.isEmpty());
    QProcess text;
    text.start("pdftotext", {pdf, "-"});
    // The PDF's text is read back through the pdftotext tool.
    ASSERT_TRUE(text.waitForFinished(10000)) << "pdftotext (poppler-utils) is needed";
    const QString shown = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(shown.contains("JobName:")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Tower B"));
    EXPECT_TRUE(shown.contains("Ternlink N2 Diagnostic Utility"));
    // Printing switches to tab 2, the Report tab.
    EXPECT_EQ(Tabs()->currentIndex(), 2);

    // With a selection in the report box, only the selection is printed.
    auto* box = w->findChild<QPlainTextEdit*>("rtfSummary");
    ASSERT_TRUE(box);
    const QString all = box->toPlainText();
    QTextCursor cursor = box->textCursor();
    // The selection runs from "Project Information:" to the end of "Tower B", which is 7
    // characters long.
    cursor.setPosition(int(all.indexOf("Project Information:")));
    cursor.setPosition(int(all.indexOf("Tower B") + 7), QTextCursor::KeepAnchor);
    box->setTextCursor(cursor);
    const QString part = dir.filePath("part.pdf");
    w->choosePrinter = [&](QPrinter& printer, QWidget*) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(part);
        return true;
    };
    w->PrintReport();
    QProcess partText;
    // -layout keeps the runs of spaces, so "JobName:     Tower B" can match as it is.
    partText.start("pdftotext", {"-layout", part, "-"});
    ASSERT_TRUE(partText.waitForFinished(10000));
    const QString selected = QString::fromUtf8(partText.readAllStandardOutput());
    EXPECT_TRUE(selected.contains("Project Information:")) << selected.toStdString();
    EXPECT_TRUE(selected.contains("JobName:     Tower B")) << selected.toStdString();
    EXPECT_FALSE(selected.contains("Ternlink N2 Diagnostic Utility")) << selected.toStdString();
    // The selection is cleared so the next print is of the whole report again.
    cursor.clearSelection();
    box->setTextCursor(cursor);

    // A printer that cannot print is reported, not passed over.
    w->choosePrinter = [&](QPrinter& printer, QWidget*) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        // A folder that does not exist makes the PDF impossible to write.
        printer.setOutputFileName(dir.filePath("no/such/folder/report.pdf"));
        return true;
    };
    w->PrintReport();
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.boxes[0].contains("could not be printed"));
}

}  // namespace
}  // namespace tl
