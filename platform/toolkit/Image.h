#pragma once

#include <QFrame>
#include <QPixmap>

namespace platform {

// Shows a picture at its own size, from the top-left corner inside the border,
// never stretched; what does not fit is cut off.
class Image : public QFrame {
public:
    Image(QWidget* parent, const QPixmap& picture, bool border);

    const QPixmap& picture() const { return picture_; }
    void setPicture(const QPixmap& picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap picture_;
};

} // namespace platform
