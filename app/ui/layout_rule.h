#pragma once

namespace tl {

// The layout rule of the main window, in twips: the results tree follows the results panel, and
// a window smaller than the panel grows to the panel instead of squeezing the tree.
struct LayoutInput {
    int windowWidth, windowHeight;
    int panelWidth, panelHeight;
    int treeTop;
    int statusBarHeight;
    int layoutMargin;
};
struct LayoutResult {
    int windowWidth, windowHeight;        // possibly widened/heightened
    int treeWidth = -1, treeHeight = -1;  // -1: left as it was
};
LayoutResult ApplyLayoutRule(const LayoutInput& in);

}  // namespace tl
