#include "Label.h"

#include "Accessibility.h"
#include "Colour.h"
#include "Font.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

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

void Label::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect box = contentsRect();
    painter.setClipRect(box); // neither over the border nor beyond it
    // The baseline lies the line ascent below the first whole device pixel
    // inside the border, and on a whole device pixel itself, so the marks
    // and descenders come out as the font draws them. The scale is that of
    // the drawing itself: a screen's pixel ratio, or a grab's.
    const qreal ratio = std::max(painter.deviceTransform().m22(), qreal(1) / 8);
    const qreal baseline = (std::ceil(box.top() * ratio) + lineAscent(font(), ratio)) / ratio;
    // Centred as Qt centres a label's text: wider text runs out on both sides.
    const int left = box.left() + (box.width() - fontMetrics().horizontalAdvance(text())) / 2;
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, foregroundRole()));
    painter.drawText(QPointF(left, baseline), text());
}

void Label::setCaption(const QString& caption) {
    renameAudibly(this, [&] { setText(caption); });
}

} // namespace platform
