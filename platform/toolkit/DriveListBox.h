#pragma once

#include "platform/toolkit/browse/Mounts.h"

#include <QComboBox>
#include <cstdint>
#include <vector>

namespace platform {

// The drive list: "/" and every mounted volume that holds files, each shown
// by its mount point and its label where it has one. A drive's text is its
// mount point, which the directory list takes as a path.
class DriveListBox : public QComboBox {
    Q_OBJECT
public:
    explicit DriveListBox(QWidget* parent = nullptr);
    // Volumes from another source than this system's mounts.
    explicit DriveListBox(VolumeSource source, QWidget* parent = nullptr);

    void setColours(std::uint32_t back, std::uint32_t fore);

    QString drive() const { return drive_; }
    // Chooses the drive named by its mount point, its shown text, or any
    // absolute path on it; anything else raises "Device unavailable".
    void setDrive(const QString& drive);

    // Takes the volumes from the source again; the chosen drive stays chosen,
    // even once it is gone, until another is chosen. Opening the drop-down
    // does this, so a volume mounted meanwhile is offered.
    void refresh();
    void setVolumeSource(VolumeSource source);

    int listCount() const { return count(); }
    QString list(int index) const; // a drive's text

    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;

signals:
    // When another drive is chosen: by the user, or by setDrive. Filling the
    // list never sends it.
    void changed();

private:
    void fill(std::vector<Volume> volumes);
    void choose(int index);

    VolumeSource source_;
    std::vector<Volume> volumes_;
    QString drive_;
};

} // namespace platform
