/*
 * Offers the volumes that a source function returns as a drop-down and remembers the chosen one by
 * its mount point. volumes_ and the combo's items run in step, so an index means the same in both;
 * fill rebuilds the two together, for a new source, on refresh and before the drop-down opens. The
 * user's pick and setDrive both end in choose, which records the drive and then announces it,
 * while filling stays silent.
 */
#include "DriveListBox.h"

#include "platform/errors/Error.h"
#include "platform/toolkit/FocusMarkStyle.h"
#include "platform/toolkit/browse/Colours.h"
#include "platform/toolkit/browse/Listing.h"

#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOption>
#include <algorithm>

namespace platform {

namespace {

// A mount point "/media/usb" labelled "DATA" reads "/media/usb [DATA]". setDrive compares against
// this text too, so a change of format changes what it accepts.
QString shownText(const Volume& volume) {
    const QString at = browse::visibleText(volume.mountPoint);
    return volume.label.isEmpty()
               ? at
               : at + QStringLiteral(" [") + browse::visibleText(volume.label) + QLatin1Char(']');
}

} // namespace

DriveListBox::DriveListBox(QWidget* parent) : DriveListBox(browse::systemVolumes, parent) {}

DriveListBox::DriveListBox(VolumeSource source, QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    markFocusOf(*this);
    // activated comes from the user's action, not from setCurrentIndex, and also when the shown
    // entry is picked again, hence the comparison with drive_.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(volumes_.size()) &&
            volumes_[static_cast<std::size_t>(index)].mountPoint != drive_) {
            choose(index);
        }
    });
    setVolumeSource(std::move(source));
}

void DriveListBox::setColours(std::uint32_t back, std::uint32_t fore) {
    browse::applyColours(*this, back, fore);
    // Styles shade a drop-down's face from the palette; a style sheet keeps
    // the colour as given, on the face and in the opened list alike.
    setStyleSheet(QStringLiteral("QComboBox, QComboBox QAbstractItemView "
                                 "{ background-color: %1; color: %2; border: 1px solid %2; }")
                      .arg(bgr(back).name(), bgr(fore).name()));
}

void DriveListBox::setVolumeSource(VolumeSource source) {
    source_ = std::move(source);
    // Forgotten before filling, or fill would carry the old source's drive over into the new list.
    drive_.clear();
    fill(source_ ? source_() : std::vector<Volume>{});
    // The current directory's volume, found silently: this is filling, not choosing.
    const int start = browse::volumeHolding(volumes_, browse::currentDirectory());
    const QSignalBlocker quiet(this);
    if (start >= 0) {
        drive_ = volumes_[static_cast<std::size_t>(start)].mountPoint;
        setCurrentIndex(start);
    }
}

void DriveListBox::fill(std::vector<Volume> volumes) {
    if (std::none_of(volumes.begin(), volumes.end(),
                     [](const Volume& v) { return v.mountPoint == QLatin1String("/"); })) {
        volumes.insert(volumes.begin(), Volume{QStringLiteral("/"), {}});
    }
    int chosen = -1;
    if (!drive_.isEmpty()) {
        auto it = std::find_if(volumes.begin(), volumes.end(),
                               [this](const Volume& v) { return v.mountPoint == drive_; });
        // A chosen drive that the source no longer names is appended with its last known label:
        // with "/media/usb" chosen and only "/" and "/home" returned, it becomes entry 2. volumes_
        // must therefore still hold the old list here.
        if (it == volumes.end()) {
            const auto old =
                std::find_if(volumes_.begin(), volumes_.end(),
                             [this](const Volume& v) { return v.mountPoint == drive_; });
            it = volumes.insert(volumes.end(), old != volumes_.end() ? *old : Volume{drive_, {}});
        }
        chosen = static_cast<int>(it - volumes.begin());
    }
    // Filling an empty combo makes its first item current by itself, so signals stay blocked until
    // the wanted index is set; -1 leaves nothing chosen.
    const QSignalBlocker quiet(this);
    clear();
    for (const Volume& v : volumes)
        addItem(shownText(v));
    volumes_ = std::move(volumes);
    setCurrentIndex(chosen);
}

void DriveListBox::refresh() {
    fill(source_ ? source_() : std::vector<Volume>{});
}

void DriveListBox::showPopup() {
    // Done before the base call, so that the popup opens on the new items.
    refresh();
    QComboBox::showPopup();
}

void DriveListBox::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    // The style sheet that keeps the colours draws the face itself, and no
    // focus: the mark goes around the shown drive, as around a list's item.
    if (!hasFocus())
        return;
    QStyleOptionComboBox box;
    initStyleOption(&box);
    QStyleOptionFocusRect mark;
    mark.initFrom(this);
    mark.rect =
        style()->subControlRect(QStyle::CC_ComboBox, &box, QStyle::SC_ComboBoxEditField, this);
    mark.backgroundColor = palette().color(QPalette::Button);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &mark, &painter, this);
}

void DriveListBox::choose(int index) {
    {
        // The inner block ends before changed is sent, since the blocker would swallow that signal
        // too; drive_ is set first so that a handler reads the new drive.
        const QSignalBlocker quiet(this);
        setCurrentIndex(index);
    }
    drive_ = volumes_[static_cast<std::size_t>(index)].mountPoint;
    emit changed();
}

void DriveListBox::setDrive(const QString& drive) {
    int index = -1;
    for (std::size_t i = 0; i < volumes_.size() && index < 0; ++i) {
        if (volumes_[i].mountPoint == drive || shownText(volumes_[i]) == drive)
            index = static_cast<int>(i);
    }
    // Reached only when no entry matches by name. A path on the drive already chosen ends below
    // without a signal.
    if (index < 0 && drive.startsWith(QLatin1Char('/')))
        index = browse::volumeHolding(volumes_, browse::normalizePath(drive, QStringLiteral("/")));
    if (index < 0)
        platform::raise(err::DeviceUnavailable, describe(err::DeviceUnavailable));
    if (volumes_[static_cast<std::size_t>(index)].mountPoint != drive_)
        choose(index);
}

QString DriveListBox::list(int index) const {
    if (index < 0 || index >= static_cast<int>(volumes_.size()))
        platform::raise(err::InvalidPropertyValue, describe(err::InvalidPropertyValue));
    return volumes_[static_cast<std::size_t>(index)].mountPoint;
}

} // namespace platform
