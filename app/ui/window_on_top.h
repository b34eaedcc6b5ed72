#pragma once

class QWidget;

namespace tl {

// Keeps a window above all others (true) or lets it go back to the normal order, without moving
// or sizing it.
void SetWindowOnTop(QWidget* window, bool onTop);

}  // namespace tl
