/*
 * Holds a listing as one flat vector and serves it to a view; nesting exists only as a depth
 * number per row, which the delegate turns into a left shift when it measures and paints.
 * Replacing the rows resets the model, so indexes and selections from the previous listing do not
 * survive it.
 */
#include "ListModel.h"

namespace platform::browse {

void ListModel::setIcons(QIcon open, QIcon closed) {
    open_ = std::move(open);
    closed_ = std::move(closed);
}

void ListModel::replace(std::vector<Row> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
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

int IndentDelegate::indent(const QModelIndex& index) {
    // Depth 3 gives 24 pixels; a missing depth converts to 0.
    return index.data(ListModel::DepthRole).toInt() * 8;
}

void IndentDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    QStyleOptionViewItem shifted = option;
    shifted.rect.setLeft(shifted.rect.left() + indent(index));
    QStyledItemDelegate::paint(painter, shifted, index);
}

QSize IndentDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Widened by the same shift as in paint, so deep rows keep room for their text.
    return QStyledItemDelegate::sizeHint(option, index) + QSize(indent(index), 0);
}

} // namespace platform::browse
