// The project block at the head of the report.
#include <gtest/gtest.h>

#include "app/cli/memory_view.h"
#include "app/engine/diag_engine.h"

namespace tl {
namespace {

// Answers every message box with Ok and opens no serial dialog, so the engine can write its block
// with no one at the screen.
class NoBoxes : public Prompter {
  public:
    MsgAnswer MessageBox(const QString&, const QString&, MsgIcon, MsgButtons) override {
        return MsgAnswer::Ok;
    }
    void ShowSerialConfigDialog() override {}
};

// One row: the fields set by name on the project record, and the exact text the run log must then
// hold, with CRLF line ends and a closing blank line.
struct BlockCase {
    const char* name;
    QList<QPair<QString, QString>> fields;
    QString block;
};

TEST(ProjectBlock, Cases) {
    const QList<QPair<QString, QString>> all = {
        {"JobName", "Tower B"},   {"ProjectContract", "C-17"}, {"ProjectNumber", "4411"},
        {"Operator", "Ann Lee"},  {"Location", "Roof"},        {"Address1", "1 Main St"},
        {"Address2", "Unit 5"},   {"City", "Oakville"},        {"Province", "ON"},
        {"PostalCode", "L6H 1A1"}};
    // As the expected blocks show, each label is padded so values start in one column,
    // ProjectContract and ProjectNumber print as Contract and Number, and City, Province and
    // PostalCode share one line joined by ", ". An empty city drops that line even when province
    // and postal code are set, and an empty province still leaves ", , ". Values are not trimmed.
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
    };
    // A fresh view, prompter and engine for each row, so no field set by an earlier row can reach
    // this row's log.
    for (const auto& c : cases) {
        MemoryResultsView view;
        NoBoxes boxes;
        DiagEngine engine(view, boxes);
        // Every name in the rows must be accepted by SetField, or the row fails before anything is
        // written.
        for (const auto& [field, value] : c.fields)
            ASSERT_TRUE(engine.ProjectRecord().SetField(field, value)) << c.name;
        // Telephone can only be set directly (SetField refuses it, as the next test shows), and no
        // expected block has a telephone line.
        engine.ProjectRecord().Telephone = "555-1234";  // never reported
        engine.WriteProjectInformation();
        // EXPECT_EQ against the whole log: nothing may be written before or after the block.
        EXPECT_EQ(view.RunLog(), c.block) << c.name;
    }
}

// A new record starts with every string empty and DataChanged false, and SetField returns false
// for Telephone.
TEST(ProjectRecord, FreshRecordIsEmptyAndUnchanged) {
    clsDataLocation p;
    EXPECT_TRUE(p.JobName.isEmpty() && p.City.isEmpty() && p.Telephone.isEmpty() &&
                p.ProjectDate.isEmpty());
    EXPECT_FALSE(p.DataChanged);
    EXPECT_FALSE(p.SetField("Telephone", "1"));
}

}  // namespace
}  // namespace tl
