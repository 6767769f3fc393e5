#include "SetWindowPos.h"

#include "platform/toolkit/ToolWindow.h"

#include <QWidget>
#include <QWindow>

namespace platform::user32 {

long SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, unsigned flags) {
    QWidget* widget = QWidget::find(static_cast<WId>(hwnd));
    if (!widget || !widget->isWindow() || !widget->windowHandle())
        return 0;
    if (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
        // On the native window, so the handle stays valid; Qt asks the window
        // manager itself once the window is mapped.
        QWindow* window = widget->windowHandle();
        window->setFlag(Qt::WindowStaysOnTopHint, insertAfter == HWND_TOPMOST);
        if (auto* tool = qobject_cast<ToolWindow*>(widget))
            tool->reapplyWindowHints();
    }
    if (!(flags & SWP_NOMOVE))
        widget->move(x, y);
    if (!(flags & SWP_NOSIZE))
        widget->resize(cx, cy);
    return 1;
}

} // namespace platform::user32
