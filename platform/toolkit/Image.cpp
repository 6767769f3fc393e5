#include "Image.h"

#include <QPainter>

namespace platform {

Image::Image(QWidget* parent, QString pictureFile, bool border)
    : QFrame(parent), file_(std::move(pictureFile)) {
    setFocusPolicy(Qt::NoFocus);
    if (border) {
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        setLineWidth(2);
    }
}

const QPixmap& Image::picture() const {
    if (!picture_)
        picture_ = file_.isEmpty() ? QPixmap() : QPixmap(file_);
    return *picture_;
}

void Image::setPicture(QString pictureFile) {
    file_ = std::move(pictureFile);
    picture_.reset();
    update();
}

void Image::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setClipRect(contentsRect());
    painter.drawPixmap(contentsRect().topLeft(), picture());
}

} // namespace platform
