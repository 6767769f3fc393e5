/*
 * Lists the files of one directory that match a pattern. read gathers and sorts the matching
 * names, and display turns them into the model's rows, each keeping the name as its value beside
 * the text shown. Setting a path reads before it changes anything; setting a pattern takes effect
 * at once and falls back to the rows already listed when reading fails. The selection lives in the
 * view's selection model and is reached by row index.
 */
#include "FileListBox.h"

#include "platform/errors/Error.h"
#include "platform/toolkit/FocusMarkStyle.h"
#include "platform/toolkit/browse/Colours.h"

namespace platform {

using browse::ListModel;

FileListBox::FileListBox(QWidget* parent) : QListView(parent) {
    setModel(&model_);
    markFocusOf(*this);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    path_ = browse::currentDirectory();
    try {
        display(read(path_));
    } catch (const Error&) {
        // An unreadable current directory lists nothing; it is still the path.
    }
}

void FileListBox::setColours(std::uint32_t back, std::uint32_t fore) {
    browse::applyColours(*this, back, fore);
}

std::vector<browse::Name> FileListBox::read(const QString& path) const {
    // The pattern tests the shown text, as the fallback in setPattern does, so both narrow alike.
    auto names = browse::listDirectory(
        path, browse::Kind::Files,
        [matcher = matcher_](const QString& shown) { return matcher.matches(shown); });
    browse::sortNames(names);
    return names;
}

void FileListBox::display(std::vector<browse::Name> files) {
    std::vector<ListModel::Row> rows;
    rows.reserve(files.size());
    for (browse::Name& file : files)
        rows.push_back({std::move(file.name), std::move(file.shown), 0, ListModel::Icon::None});
    model_.replace(std::move(rows));
}

void FileListBox::setPath(const QString& path) {
    if (path.isEmpty())
        platform::raise(err::PathNotFound, describe(err::PathNotFound));
    const QString target = browse::normalizePath(path, path_);
    // Read first: an Error leaves here before path_ or the rows are touched.
    std::vector<browse::Name> files = read(target);
    path_ = target;
    display(std::move(files));
}

void FileListBox::setPattern(const QString& pattern) {
    pattern_ = pattern;
    matcher_ = browse::NamePattern(pattern);
    try {
        display(read(path_));
    } catch (const Error&) {
        // The pattern is a view setting, not an open: when the directory can
        // no longer be read, the new pattern narrows what was listed instead.
        const QString selected = fileName();
        std::vector<browse::Name> kept;
        // This can only narrow: going from "*.txt" to "*" here still shows just the .txt files,
        // since the others were never in the rows.
        for (const ListModel::Row& row : model_.rows()) {
            if (matcher_.matches(row.shown))
                kept.push_back({row.value, row.shown});
        }
        display(std::move(kept));
        for (int i = 0; i < listCount(); ++i) {
            if (model_.rows()[static_cast<std::size_t>(i)].value == selected)
                setListIndex(i);
        }
    }
}

int FileListBox::listIndex() const {
    // Asks for the selected row, not the current one: a row can be current, with the focus mark,
    // and yet unselected.
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.front().row();
}

void FileListBox::setListIndex(int index) {
    // With three files listed, -1 to 2 pass.
    if (index < -1 || index >= listCount())
        platform::raise(err::InvalidPropertyValue, describe(err::InvalidPropertyValue));
    if (index == -1) {
        // Clears the current row along with the selection.
        selectionModel()->clear();
        return;
    }
    const QModelIndex row = model_.index(index);
    selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
    scrollTo(row);
}

QString FileListBox::fileName() const {
    const int index = listIndex();
    return index < 0 ? QString() : model_.rows()[static_cast<std::size_t>(index)].value;
}

QString FileListBox::list(int index) const {
    if (index < 0 || index >= listCount())
        platform::raise(err::InvalidPropertyValue, describe(err::InvalidPropertyValue));
    return model_.rows()[static_cast<std::size_t>(index)].value;
}

} // namespace platform
