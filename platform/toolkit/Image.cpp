/*
 * Paints a pixmap unscaled inside an optional two-pixel sunken border; setPicture only schedules
 * the repaint.
 */
#include "Image.h"

#include <QPainter>

namespace platform {

Image::Image(QWidget* parent, const QPixmap& picture, bool border)
    : QFrame(parent), picture_(picture) {
    setFocusPolicy(Qt::NoFocus);
    if (border) {
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        setLineWidth(2);
    }
}

void Image::setPicture(const QPixmap& picture) {
    picture_ = picture;
    update();
}

void Image::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    // Without the clip, a picture larger than the contents would run over the right and bottom
    // border.
    painter.setClipRect(contentsRect());
    painter.drawPixmap(contentsRect().topLeft(), picture_);
}

} // namespace platform
