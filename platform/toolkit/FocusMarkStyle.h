#pragma once

#include <QProxyStyle>

class QWidget;

namespace platform {

// The application's style, but for the keyboard focus: a dotted rectangle,
// as desktop buttons and lists have it, on a button's caption and around a
// list's current item (selected or not), one pixel on and one off, in black
// or white, whichever stands out more from the ground it is drawn on. The
// style's own focus outline is a faint tint of its highlight that the
// window's blue swallows, and shows only once a key has moved the focus.
class FocusMarkStyle : public QProxyStyle {
public:
    FocusMarkStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    // A push button, with the mark on its caption when it has the focus:
    // the style's own button draws none.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

// Gives a control the style above, and a list the mark where its first item
// would be while it has none. All controls share one style, which the
// application owns; the control's style sheet, if any, still draws over it.
void markFocusOf(QWidget& control);

} // namespace platform
