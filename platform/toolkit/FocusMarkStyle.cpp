#include "FocusMarkStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Relative luminance and contrast ratio as the accessibility guidelines
// (WCAG 2) define them; Qt has neither.
double luminance(const QColor& colour) {
    auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor markOn(const QColor& ground) {
    const QColor black(Qt::black), white(Qt::white);
    return contrast(black, ground) >= contrast(white, ground) ? black : white;
}

// Every other device pixel of the rectangle's edge, as a checkerboard from
// its top-left corner, drawn pixel by pixel in the device's own pixels on
// the ones that the item's fill covers (the raster engine rounds a filled
// rectangle's edges to the nearest pixel): at a fractional scale (144 dpi)
// a dashed pen rounds otherwise and can fall a pixel off the item, onto a
// ground its colour was not chosen for.
void dottedFrame(QPainter& painter, const QRect& rect, const QColor& colour) {
    const QTransform toDevice = painter.deviceTransform();
    const QRectF on = toDevice.mapRect(QRectF(rect));
    const int left = qRound(on.left()), top = qRound(on.top());
    const int right = std::max(left, qRound(on.right()) - 1);
    const int bottom = std::max(top, qRound(on.bottom()) - 1);
    painter.setWorldTransform(toDevice.inverted() * painter.worldTransform());
    auto dot = [&](int x, int y) {
        if ((x - left + y - top) % 2 == 0)
            painter.fillRect(QRectF(x, y, 1, 1), colour);
    };
    for (int x = left; x <= right; ++x) {
        dot(x, top);
        dot(x, bottom);
    }
    for (int y = top + 1; y < bottom; ++y) {
        dot(left, y);
        dot(right, y);
    }
}

// A list with no items has no item to mark: the mark goes where its first
// item would be, as desktop lists have it. Drawn as the list's area is
// painted, before the list draws its items, of which there are none.
class EmptyListMark : public QObject {
public:
    explicit EmptyListMark(QAbstractItemView& view) : QObject(&view), view_(view) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched == view_.viewport() && view_.hasFocus() &&
            view_.model() && view_.model()->rowCount(view_.rootIndex()) == 0) {
            QPainter painter(view_.viewport());
            QStyleOptionFocusRect mark;
            mark.initFrom(&view_);
            mark.rect = QRect(0, 0, view_.viewport()->width(), view_.fontMetrics().height());
            mark.backgroundColor = view_.palette().color(QPalette::Base);
            view_.style()->drawPrimitive(QStyle::PE_FrameFocusRect, &mark, &painter, &view_);
        }
        return false;
    }

private:
    QAbstractItemView& view_;
};

} // namespace

FocusMarkStyle::FocusMarkStyle() : QProxyStyle(QApplication::style()->name()) {}

void FocusMarkStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                   QPainter* painter, const QWidget* widget) const {
    if (element != PE_FrameFocusRect) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // An item view names the ground under its item (the highlight of a
    // selected one); a button's face is its palette's button colour.
    const auto* focus = qstyleoption_cast<const QStyleOptionFocusRect*>(option);
    const QColor ground = focus && focus->backgroundColor.isValid()
                              ? focus->backgroundColor
                              : option->palette.color(QPalette::Button);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    dottedFrame(*painter, option->rect, markOn(ground));
    painter->restore();
}

void FocusMarkStyle::drawControl(ControlElement element, const QStyleOption* option,
                                 QPainter* painter, const QWidget* widget) const {
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element != CE_PushButton || !(option->state & State_HasFocus))
        return;
    QStyleOptionFocusRect mark;
    mark.QStyleOption::operator=(*option);
    mark.rect = subElementRect(SE_PushButtonFocusRect, option, widget);
    drawPrimitive(PE_FrameFocusRect, &mark, painter, widget);
}

void markFocusOf(QWidget& control) {
    static QPointer<FocusMarkStyle> shared;
    if (!shared) {
        shared = new FocusMarkStyle;
        shared->setParent(qApp);
    }
    control.setStyle(shared);
    if (auto* view = qobject_cast<QAbstractItemView*>(&control))
        view->viewport()->installEventFilter(new EmptyListMark(*view));
}

} // namespace platform
