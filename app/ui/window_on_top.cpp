#include "app/ui/window_on_top.h"

#include <QWidget>

namespace tl {

void SetWindowOnTop(QWidget* window, bool onTop) {
    if (!window) return;
    const bool visible = window->isVisible();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    // Changing a window's flags hides it; show it again where it was.
    if (visible) window->show();
}

}  // namespace tl
