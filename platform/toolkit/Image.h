#pragma once

#include <QFrame>
#include <QPixmap>
#include <QString>
#include <optional>

namespace platform {

// Shows a picture at its own size, from the top-left corner inside the border,
// never stretched; what does not fit is cut off. The picture's file is read
// when the picture is first drawn or asked for, so that decoding it (and
// Qt's first look at its image plugins) is not on the way to the window's
// load handler.
class Image : public QFrame {
public:
    Image(QWidget* parent, QString pictureFile, bool border);

    const QPixmap& picture() const;
    void setPicture(QString pictureFile);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString file_;
    mutable std::optional<QPixmap> picture_;
};

} // namespace platform
