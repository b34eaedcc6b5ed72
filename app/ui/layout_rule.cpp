/*
 * Grows the window to the results panel, or shrinks the tree to fit a smaller panel, in twips.
 */
#include "app/ui/layout_rule.h"

namespace tl {

LayoutResult ApplyLayoutRule(const LayoutInput& in) {
    LayoutResult r{in.windowWidth, in.windowHeight};
    // Window 9000 wide and panel 8000: tree 7400 wide. Panel 9500: window 9500, tree width stays
    // -1.
    if (in.panelWidth < in.windowWidth)
        r.treeWidth = in.panelWidth - 600;
    else
        r.windowWidth = in.panelWidth;
    if (in.panelHeight < in.windowHeight)
        r.treeHeight = in.windowHeight - in.treeTop - in.statusBarHeight - in.layoutMargin;
    else
        r.windowHeight = in.panelHeight;
    return r;
}

}  // namespace tl
