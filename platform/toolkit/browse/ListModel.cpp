#include "ListModel.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace platform::browse {

void ListModel::setIcons(QIcon open, QIcon closed) {
    open_ = std::move(open);
    closed_ = std::move(closed);
}

void ListModel::replace(std::vector<Row> rows) {
    beginResetModel();
    std::swap(rows_, rows);
    endResetModel();
    // Freeing a big folder's rows takes tens of milliseconds: a thread of
    // its own does it, off the window's.
    if (rows.size() > 10000) {
        try {
            std::thread([old = std::move(rows)] {}).detach();
        } catch (const std::system_error&) {
            // Freed here, then.
        }
    }
}

int ListModel::rowCount(const QModelIndex& parent) const {
    // Rows exist only under the invisible root; returning 0 for a valid parent keeps the list
    // flat.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return row.shown;
    case Qt::DecorationRole:
        if (row.icon == Icon::OpenFolder)
            return open_;
        if (row.icon == Icon::ClosedFolder)
            return closed_;
        return {};
    case DepthRole:
        return row.depth;
    default:
        return {};
    }
}

int IndentDelegate::indent(const QModelIndex& index, int rowWidth) {
    // A folder deep down would push its name out of sight: past a third of
    // the row, every level is drawn where the last one shown was.
    const int levels = index.data(ListModel::DepthRole).toInt();
    const int most = std::max(LevelIndent, rowWidth / 3 / LevelIndent * LevelIndent);
    return std::min(levels * LevelIndent, most);
}

void IndentDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    QStyleOptionViewItem shifted = option;
    shifted.rect.setLeft(shifted.rect.left() + indent(index, option.rect.width()));
    QStyledItemDelegate::paint(painter, shifted, index);
}

QSize IndentDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return QStyledItemDelegate::sizeHint(option, index) +
           QSize(indent(index, option.rect.width()), 0);
}

} // namespace platform::browse
