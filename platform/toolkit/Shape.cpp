/*
 * Paints four filled strips along the widget's edges, leaves the middle unpainted and lets mouse
 * events pass to what lies beneath.
 */
#include "Shape.h"

#include "Colour.h"

#include <QPainter>

namespace platform {

Shape::Shape(QWidget* parent, std::uint32_t borderColour, int borderWidth)
    : QWidget(parent), borderColour_(borderColour), borderWidth_(borderWidth) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void Shape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int w = borderWidth_;
    const QColor colour = bgr(borderColour_);
    const QRect r = rect();
    painter.fillRect(QRect(r.left(), r.top(), r.width(), w), colour);
    // bottom() is top + height - 1: with height 10 and border 2 this strip starts at row 8 and
    // fills 8 and 9.
    painter.fillRect(QRect(r.left(), r.bottom() - w + 1, r.width(), w), colour);
    painter.fillRect(QRect(r.left(), r.top(), w, r.height()), colour);
    painter.fillRect(QRect(r.right() - w + 1, r.top(), w, r.height()), colour);
}

} // namespace platform
