#pragma once

#include <QObject>
#include <functional>

namespace platform {

// Tells assistive technologies (a screen reader, over AT-SPI) what the
// toolkit's own controls are where Qt's defaults would say it wrong: the
// tool window is a window, not a filler, and holds only what can be seen;
// the image is an image, not a frame; a button's name follows its spoken
// caption; the drive list has a name of its own. Call once the application
// exists, before the first control is made: Qt keeps the first description
// it gives of a control for the control's life.
void installAccessibleControls();

// Runs `change`, which renames a control (a button's or label's new
// caption), and tells a screen reader the new name. Qt's own notice of a new
// name carries the object instead of the name through Qt 6.4's AT-SPI
// bridge, which a screen reader cannot say (Orca says nothing); while
// `change` runs, that notice is sent here instead, in the form AT-SPI
// defines: the name as a string.
void renameAudibly(QObject* control, const std::function<void()>& change);

} // namespace platform
