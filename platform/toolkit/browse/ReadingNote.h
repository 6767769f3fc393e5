#pragma once

#include <QAbstractItemView>
#include <QPainter>

namespace platform::browse {

// What a list shows while a folder's names are still coming: a line in its
// text colour below its last row.
inline void paintReadingNote(QAbstractItemView& view) {
    const int rows = view.model()->rowCount();
    const QRect last = rows > 0 ? view.visualRect(view.model()->index(rows - 1, 0)) : QRect();
    const int top = rows > 0 ? last.bottom() + 1 : 0;
    QPainter painter(view.viewport());
    painter.setPen(view.palette().color(QPalette::Text));
    const QRect line(4, top, view.viewport()->width() - 8, view.fontMetrics().height() + 4);
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                     QAbstractItemView::tr("Reading the folder\u2026"));
}

} // namespace platform::browse
