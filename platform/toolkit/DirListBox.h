#pragma once

#include "platform/toolkit/browse/ListModel.h"
#include "platform/toolkit/browse/Lister.h"
#include "platform/toolkit/browse/Listing.h"

#include <QListView>
#include <cstdint>

namespace platform {

// The directory list: the open directory under its ancestors from the root
// down, its visible subdirectories below it. A double click or Enter opens
// a row; a row that can no longer be opened (its folder vanished) opens
// nothing, silently. The path is absolute, with no trailing "/" except for
// the root. A folder whose names do not come at once (a big one, a share's)
// opens all the same: the list shows its ancestors and that it is reading
// it, and fills when the names come; an open of another folder supersedes
// it.
class DirListBox : public QListView {
    Q_OBJECT
public:
    explicit DirListBox(QWidget* parent = nullptr);

    void setColours(std::uint32_t back, std::uint32_t fore);

    QString path() const { return path_; }
    // Opens a directory (a relative path is taken from the open one) and
    // re-reads it if it is the open one already. A directory that cannot be
    // opened raises its Error and leaves the list exactly as it was.
    void setPath(const QString& path);
    // Whether the open folder's subfolders are still to come.
    bool reading() const { return lister_.reading(); }

    // The subdirectories, counted and named by index 0 up; -1 names the open
    // directory, -2 its parent, and so on up to the root.
    int listCount() const;
    QString list(int index) const;

signals:
    // On every change of the path, whoever made it, sent at once: a handler
    // that writes the path runs a directly connected handler of this before
    // the write returns.
    void changed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void display(const QString& path, std::vector<browse::Name> subdirectories);
    std::optional<std::vector<browse::Name>> read(const QString& path);
    void openByUser(int row);

    browse::Lister lister_{this};
    browse::ListModel model_;
    browse::IndentDelegate delegate_;
    QString path_;
    int openRow_ = 0;
};

} // namespace platform
