#pragma once

#include <QAbstractListModel>
#include <QIcon>
#include <QStyledItemDelegate>
#include <vector>

namespace platform::browse {

// The rows of a directory or file list, kept as plain values: one reset
// per listing, so tens of thousands of names cost one sort and one layout.
class ListModel : public QAbstractListModel {
public:
    enum class Icon { None, OpenFolder, ClosedFolder };

    struct Row {
        QString value; // what the row stands for: a full path or a file name
        QString shown;
        int depth = 0;
        Icon icon = Icon::None;
    };

    static constexpr int DepthRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    void setIcons(QIcon open, QIcon closed);
    void replace(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<Row> rows_;
    QIcon open_;
    QIcon closed_;
};

// Draws each row indented by its depth, the way a folder tree reads, up to a
// third of the row's width.
class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    static constexpr int LevelIndent = 8; // pixels
    static int indent(const QModelIndex& index, int rowWidth);
};

} // namespace platform::browse
