#pragma once

#include "platform/toolkit/browse/ListModel.h"
#include "platform/toolkit/browse/Lister.h"
#include "platform/toolkit/browse/Listing.h"

#include <QListView>
#include <cstdint>

namespace platform {

// The file list: the visible regular files of one directory (links to
// regular files too) whose names match the pattern without regard to case,
// sorted; the user selects one at a time. A folder whose names do not come
// at once is listed all the same: its path is the list's at once, the list
// shows that it is reading it, and fills when the names come.
class FileListBox : public QListView {
public:
    explicit FileListBox(QWidget* parent = nullptr);

    void setColours(std::uint32_t back, std::uint32_t fore);

    QString path() const { return path_; }
    // Lists the directory (a relative path is taken from the listed one),
    // with nothing selected. One that cannot be read raises its Error and
    // keeps the previous listing and selection.
    void setPath(const QString& path);

    // Whether the listed folder's files are still to come.
    bool reading() const { return lister_.reading(); }

    QString pattern() const { return pattern_; }
    void setPattern(const QString& pattern);

    // The selected file's name alone, or the empty text.
    QString fileName() const;

    int listCount() const { return static_cast<int>(model_.rows().size()); }
    QString list(int index) const;
    int listIndex() const; // -1: nothing selected
    void setListIndex(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<std::vector<browse::Name>> read(const QString& path);
    void display(std::vector<browse::Name> files);

    browse::Lister lister_{this};
    browse::ListModel model_;
    QString path_;
    QString pattern_ = QStringLiteral("*");
    browse::NamePattern matcher_;
};

} // namespace platform
