#include "DirListBox.h"

#include "platform/errors/Error.h"
#include "platform/toolkit/FocusMarkStyle.h"
#include "platform/toolkit/browse/Colours.h"
#include "platform/toolkit/browse/Listing.h"

#include <QKeyEvent>
#include <QStyle>

namespace platform {

using browse::ListModel;

DirListBox::DirListBox(QWidget* parent) : QListView(parent) {
    model_.setIcons(style()->standardIcon(QStyle::SP_DirOpenIcon),
                    style()->standardIcon(QStyle::SP_DirClosedIcon));
    setModel(&model_);
    setItemDelegate(&delegate_);
    markFocusOf(*this);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(this, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { openByUser(index.row()); });

    const QString start = browse::currentDirectory();
    std::vector<browse::Name> subdirectories;
    try {
        subdirectories = read(start);
    } catch (const Error&) {
        // A current directory that cannot be read still is the one to show.
    }
    display(start, std::move(subdirectories));
}

void DirListBox::setColours(std::uint32_t back, std::uint32_t fore) {
    browse::applyColours(*this, back, fore);
}

std::vector<browse::Name> DirListBox::read(const QString& path) const {
    auto names =
        browse::listDirectory(path, browse::Kind::Directories, [](const QString&) { return true; });
    browse::sortNames(names);
    return names;
}

void DirListBox::setPath(const QString& path) {
    if (path.isEmpty())
        platform::raise(err::PathNotFound, describe(err::PathNotFound));
    const QString target = browse::normalizePath(path, path_);
    // read may raise, so it runs before display touches any member.
    std::vector<browse::Name> subdirectories = read(target);
    // Compared before display overwrites path_; reading the open directory again sends no signal.
    const bool moved = target != path_;
    display(target, std::move(subdirectories));
    if (moved)
        emit changed();
}

void DirListBox::display(const QString& path, std::vector<browse::Name> subdirectories) {
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // For /usr/share the rows are / at depth 0, /usr at 1, /usr/share at 2 and the subdirectories
    // at 3; openRow_ is then 2, the number of path parts.
    std::vector<ListModel::Row> rows;
    rows.reserve(1 + parts.size() + subdirectories.size());
    rows.push_back({QStringLiteral("/"), QStringLiteral("/"), 0, ListModel::Icon::OpenFolder});
    QString ancestor;
    for (const QString& part : parts) {
        ancestor += QLatin1Char('/') + part;
        rows.push_back({ancestor, browse::visibleText(part), static_cast<int>(rows.size()),
                        ListModel::Icon::OpenFolder});
    }
    const int depth = static_cast<int>(rows.size());
    // The root already ends in a slash, so none is added: /usr, not //usr.
    const QString prefix = parts.isEmpty() ? path : path + QLatin1Char('/');
    for (browse::Name& name : subdirectories) {
        rows.push_back(
            {prefix + name.name, std::move(name.shown), depth, ListModel::Icon::ClosedFolder});
    }
    path_ = path;
    openRow_ = static_cast<int>(parts.size());
    model_.replace(std::move(rows));
    const QModelIndex open = model_.index(openRow_);
    selectionModel()->setCurrentIndex(open, QItemSelectionModel::ClearAndSelect);
    scrollTo(open);
}

void DirListBox::openByUser(int row) {
    if (row < 0 || row >= static_cast<int>(model_.rows().size()))
        return;
    // A copy, because setPath replaces the rows it is taken from.
    const QString target = model_.rows()[static_cast<std::size_t>(row)].value;
    try {
        setPath(target);
    } catch (const Error&) {
        // A folder can vanish at any moment, and the browser's errors are
        // silent: no handler asked for this open, so the error ends here.
        // setPath left the rows as they were; the open row is current again,
        // as the click that failed opened nothing.
        const QModelIndex open = model_.index(openRow_);
        selectionModel()->setCurrentIndex(open, QItemSelectionModel::ClearAndSelect);
    }
}

void DirListBox::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        currentIndex().isValid()) {
        openByUser(currentIndex().row());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

int DirListBox::listCount() const {
    // The rows after the open one: 8 rows with openRow_ 2 give 5.
    return static_cast<int>(model_.rows().size()) - openRow_ - 1;
}

QString DirListBox::list(int index) const {
    // With openRow_ 2, index 0 is row 3, -1 is row 2 and -3 is the root; -4 gives row -1 and
    // raises.
    const int row = openRow_ + 1 + index;
    if (row < 0 || row >= static_cast<int>(model_.rows().size()))
        platform::raise(err::InvalidPropertyValue, describe(err::InvalidPropertyValue));
    return model_.rows()[static_cast<std::size_t>(row)].value;
}

} // namespace platform
