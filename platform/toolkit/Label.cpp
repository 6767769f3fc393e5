#include "Label.h"

#include "Colour.h"

namespace platform {

Label::Label(QWidget* parent, const LabelStyle& style, const QString& caption)
    : QLabel(caption, parent) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, bgr(style.text));
    p.setColor(QPalette::Window, bgr(style.background));
    setPalette(p);
    setAutoFillBackground(style.opaque);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setFocusPolicy(Qt::NoFocus);
    setContentsMargins(0, 0, 0, 0);
    setIndent(0);
    if (style.border) {
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        setLineWidth(1);
    }
}

} // namespace platform
