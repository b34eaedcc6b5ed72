// The main window's layout rule, in twips.
#include <gtest/gtest.h>

#include "app/ui/layout_rule.h"

namespace tl {
namespace {

struct LayoutRow {
    const char* name;
    LayoutInput in;
    LayoutResult want;
};

TEST(LayoutRule, TreeFollowsPanelAndSmallWindowsGrowToThePanel) {
    // Each row gives seven input numbers and the expected window width, window height, tree width
    // and tree height. In the first row the tree is 600 narrower (9000 to 8200) and 1100 lower
    // (7000 to 5900) than the window. Where the window is smaller than the panel in one dimension,
    // that window dimension grows to the panel's value (8000 wide becomes 8800) and the matching
    // tree value is expected as -1.
    const LayoutRow rows[] = {
        {"panel inside window", {9000, 7000, 8800, 6000, 600, 300, 200}, {9000, 7000, 8200, 5900}},
        {"window narrower than panel",
         {8000, 7000, 8800, 6000, 600, 300, 200},
         {8800, 7000, -1, 5900}},
        {"window lower than panel",
         {9000, 5000, 8800, 6000, 600, 300, 200},
         {9000, 6000, 8200, -1}},
        {"both equal to panel", {8800, 6000, 8800, 6000, 600, 300, 200}, {8800, 6000, -1, -1}},
    };
    for (const auto& row : rows) {
        // Each field is checked on its own, so a failure names both the row and the one value that
        // differs.
        const LayoutResult r = ApplyLayoutRule(row.in);
        EXPECT_EQ(r.windowWidth, row.want.windowWidth) << row.name;
        EXPECT_EQ(r.windowHeight, row.want.windowHeight) << row.name;
        EXPECT_EQ(r.treeWidth, row.want.treeWidth) << row.name;
        EXPECT_EQ(r.treeHeight, row.want.treeHeight) << row.name;
    }
}

}  // namespace
}  // namespace tl
