// The project block at the head of the report.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/cli/memory_view.h"
#include "app/engine/diag_engine.h"
#include "app/engine/report_file.h"

namespace tl {
namespace {

// Answers Ok to every message box and shows no serial configuration dialog, so the engine can
// write its block without anyone at the screen.
class NoBoxes : public Prompter {
  public:
    MsgAnswer MessageBox(const QString&, const QString&, MsgIcon, MsgButtons) override {
        return MsgAnswer::Ok;
    }
    void ShowSerialConfigDialog() override {}
};

// One table row: a name printed when a check fails, the fields passed to SetField in order, and
// the exact run-log text WriteProjectInformation must leave.
struct BlockCase {
    const char* name;
    QList<QPair<QString, QString>> fields;
    QString block;
};

TEST(ProjectBlock, Cases) {
    // All ten reported fields. ProjectContract and ProjectNumber print under the captions Contract
    // and Number, and City, Province and PostalCode share the one City line.
    const QList<QPair<QString, QString>> all = {
        {"JobName", "Tower B"},   {"ProjectContract", "C-17"}, {"ProjectNumber", "4411"},
        {"Operator", "Ann Lee"},  {"Location", "Roof"},        {"Address1", "1 Main St"},
        {"Address2", "Unit 5"},   {"City", "Oakville"},        {"Province", "ON"},
        {"PostalCode", "L6H 1A1"}};
    // Each line is two blanks, then the caption padded to 13 characters, then the value. Empty
    // values write no line. With no City there is no City line, even when Province and PostalCode
    // are filled. An empty Province still leaves ", , " between the others. Each CR, LF, tab,
    // escape or other control character becomes one blank, so "Tower\r\nDate" becomes "Tower
    // Date".
    const BlockCase cases[] = {
        {"all fields filled", all,
         "Project Information:\r\n"
         "  JobName:     Tower B\r\n"
         "  Contract:    C-17\r\n"
         "  Number:      4411\r\n"
         "  Operator:    Ann Lee\r\n"
         "  Location:    Roof\r\n"
         "  Address1:    1 Main St\r\n"
         "  Address2:    Unit 5\r\n"
         "  City:        Oakville, ON, L6H 1A1\r\n"
         "\r\n"},
        {"empty fields omitted",
         {{"Operator", "Ann Lee"}, {"Address2", "Unit 5"}},
         "Project Information:\r\n  Operator:    Ann Lee\r\n  Address2:    Unit 5\r\n\r\n"},
        {"empty city drops the city line",
         {{"Province", "ON"}, {"PostalCode", "L6H 1A1"}},
         "Project Information:\r\n\r\n"},
        {"empty province keeps both separators",
         {{"City", "Oakville"}, {"PostalCode", "L6H"}},
         "Project Information:\r\n  City:        Oakville, , L6H\r\n\r\n"},
        {"blanks kept as typed",
         {{"JobName", "  x  "}},
         "Project Information:\r\n  JobName:       x  \r\n\r\n"},
        // Typed or pasted line breaks and control characters stay inside their own line.
        {"line breaks cannot forge report lines",
         {{"JobName", "Tower\r\nDate: 1999-01-01\rN2 Voltages are OK\n"}},
         "Project Information:\r\n  JobName:     Tower  Date: 1999-01-01 N2 Voltages are OK "
         "\r\n\r\n"},
        {"terminal escapes and other controls",
         {{"Operator", QString("\x1b[2J\x1b]0;x\x07"
                               "Ann\tLee\x7f") +
                           QChar(0x85) + QChar(0x2028)},
          {"City", "Oak\x0bville"}},
         "Project Information:\r\n  Operator:     [2J ]0;x Ann Lee   \r\n"
         "  City:        Oak ville, , \r\n\r\n"},
    };
    // A fresh view and engine for each case, so the run log holds only this case's block.
    for (const auto& c : cases) {
        MemoryResultsView view;
        NoBoxes boxes;
        DiagEngine engine(view, boxes);
        for (const auto& [field, value] : c.fields)
            ASSERT_TRUE(engine.ProjectRecord().SetField(field, value)) << c.name;
        // Telephone is set directly because SetField refuses it (see the fresh-record test);
        // filling it shows it still stays out of the block.
        engine.ProjectRecord().Telephone = "555-1234";  // never reported
        engine.WriteProjectInformation();
        EXPECT_EQ(view.RunLog().toStdString(), c.block.toStdString()) << c.name;
    }
}

// WriteReportFile writes the run log to disk. The check is on the saved bytes, so line breaks
// typed into a field cannot add lines to the file.
TEST(ProjectBlock, SavedReportHasEachValueOnItsOwnLine) {
    MemoryResultsView view;
    NoBoxes boxes;
    DiagEngine engine(view, boxes);
    const QString forged = "A\r\nDate: forged\r\n  N2 Voltages are OK\x1b[0m";
    ASSERT_TRUE(engine.ProjectRecord().SetField("JobName", forged));
    // A value of two LFs is not empty, so its line is written, with each LF turned into a blank
    // after the padded caption.
    ASSERT_TRUE(engine.ProjectRecord().SetField("Address1", "\n\n"));
    engine.WriteProjectInformation();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("report.rtf");
    QString error;
    ASSERT_TRUE(WriteReportFile(path, view.RunLog(), &error)) << error.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Four lines ending in CR LF split at '\n' into five parts, the last one empty.
    EXPECT_EQ(bytes.split('\n').size(), 5) << "exactly four lines";
    EXPECT_EQ(bytes, QByteArray("Project Information:\r\n"
                                "  JobName:     A  Date: forged    N2 Voltages are OK [0m\r\n"
                                "  Address1:      \r\n"
                                "\r\n"));
    // The record keeps what was typed.
    EXPECT_EQ(engine.ProjectRecord().JobName, forged);
}

// A default-constructed record has every field empty and DataChanged false.
TEST(ProjectRecord, FreshRecordIsEmptyAndUnchanged) {
    clsDataLocation p;
    EXPECT_TRUE(p.JobName.isEmpty() && p.City.isEmpty() && p.Telephone.isEmpty() &&
                p.ProjectDate.isEmpty());
    EXPECT_FALSE(p.DataChanged);
    // SetField returns false for Telephone, so that field can only be set on the member itself.
    EXPECT_FALSE(p.SetField("Telephone", "1"));
}

}  // namespace
}  // namespace tl
