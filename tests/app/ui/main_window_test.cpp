// The real main window on the offscreen platform.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "app/ui/frm_top.h"
#include "core/version.h"

namespace tl {
namespace {

// Writes "-" for a separator instead of its empty text, so separators are compared by position
// inside the expected caption lists.
QStringList Captions(const QList<QAction*>& actions) {
    QStringList out;
    for (QAction* a : actions) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

TEST(MainWindow, StartsWithCaptionMenusIdleTreeAndEmptyReport) {
    frmTop w;
    w.show();
    // The visibility checks below only mean something once the window is really exposed on the
    // offscreen platform.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.windowTitle(), "Ternlink N2 Diagnostics - Version " + VersionText());

    QStringList menus;
    QList<QStringList> items;
    // a->menu() is used without a check, so every top-level action on the menu bar must carry a
    // menu.
    for (QAction* a : w.menuBar()->actions()) {
        menus << a->text();
        items << Captions(a->menu()->actions());
    }
    EXPECT_EQ(menus, (QStringList{"&File", "&Diagnostic Tests", "&Help"}));
    // items.value(i) gives an empty list when fewer menus exist, so a missing menu fails as a
    // mismatch instead of an out-of-range access.
    EXPECT_EQ(items.value(0),
              (QStringList{"Print", "Save", "Save as PDF...", "Save Results as JSON...",
                           "Compare with Earlier Results...", "-", "End"}));
    EXPECT_EQ(items.value(1), (QStringList{"All", "HVACPro COM Ports", "Supervisory", "OBD", "-",
                                           "Ternlink Driver Test", "Monitor N2 Bus..."}));
    EXPECT_EQ(items.value(2), (QStringList{"&Check For Update", "Check &Setup", "&About"}));

    auto* tree = w.findChild<QTreeWidget*>("trvTLN2");
    ASSERT_NE(tree, nullptr);
    // Before any test runs, the tree holds one expanded root with a single prompt child that has
    // no children of its own.
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    EXPECT_EQ(root->text(0), "Ternlink N2 Diagnostic Utility - Version " + VersionText());
    EXPECT_TRUE(root->isExpanded());
    ASSERT_EQ(root->childCount(), 1);
    EXPECT_EQ(root->child(0)->text(0), "Select a Diagnostic Test from the Menu Above");
    EXPECT_EQ(root->child(0)->childCount(), 0);

    // The report box starts empty, and both the data-changed notice and the info box start hidden.
    EXPECT_TRUE(w.findChild<QPlainTextEdit*>("rtfSummary")->toPlainText().isEmpty());
    EXPECT_FALSE(w.findChild<QLabel*>("lblReportDataChanges")->isVisible());
    EXPECT_FALSE(w.findChild<QPlainTextEdit*>("txtInfoLabel")->isVisible());

    auto* tabs = w.findChild<QTabWidget*>("tabDiag");
    QStringList tabCaptions;
    for (int i = 0; i < tabs->count(); ++i) tabCaptions << tabs->tabText(i);
    EXPECT_EQ(tabCaptions, (QStringList{"Results", "Project", "Report"}));
}

TEST(MainWindow, TreeColoursAreTheColourWordsExactly) {
    frmTop w;
    // The new node is read below as the root's second child, after the prompt item.
    w.AddResultNode("APPL", "X", "x", "img_info");
    // Each word packs red in the low byte, green in the next and blue in the third: 255 is red
    // 255, 32768 is green 128, 32896 is red and green 128, 16711680 is blue 255.
    for (quint32 word : {255u, 32768u, 32896u, 16711680u}) {
        w.SetNodeColour("X", word);
        const QColor c =
            w.findChild<QTreeWidget*>("trvTLN2")->topLevelItem(0)->child(1)->foreground(0).color();
        // Repacks the item's foreground colour the same way, so the word must survive the round
        // trip exactly.
        EXPECT_EQ(static_cast<quint32>(c.red() | c.green() << 8 | c.blue() << 16), word);
        // NodeColour must hand back the same word, not a value recomputed from the brush.
        EXPECT_EQ(w.NodeColour("X"), std::optional<quint32>(word));
    }
}

TEST(MainWindow, TreeFollowsTheWindowSize) {
    frmTop w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* tree = w.findChild<QTreeWidget*>("trvTLN2");
    auto* panel = w.findChild<QWidget*>("pnlResults");
    // The sizes grow, shrink and grow again, so the tree has to follow the window in both
    // directions.
    for (QSize size : {QSize(900, 700), QSize(640, 480), QSize(1200, 900)}) {
        w.resize(size);
        // Resizing is handled through events; the layout has to run before the sizes are measured.
        QApplication::processEvents();
        // The tree always stays 40 pixels narrower than its panel.
        EXPECT_EQ(tree->width(), panel->width() - 40) << size.width();
        EXPECT_LE(tree->geometry().bottom(), panel->height()) << size.height();
        // No empty band beneath it: the tree keeps the panel's own small margin.
        EXPECT_GE(tree->geometry().bottom(), panel->height() - 20) << size.height();
        // Together with the checks above, this rules out a tree that is short and merely placed
        // near the panel's bottom.
        EXPECT_GT(tree->height(), panel->height() / 2) << size.height();
    }
}

}  // namespace
}  // namespace tl
