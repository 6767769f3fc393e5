#pragma once

namespace platform {

// Tells assistive technologies (a screen reader, over AT-SPI) what the
// toolkit's own controls are where Qt's defaults would say it wrong: the
// tool window is a window, not a filler, and holds only what can be seen;
// the image is an image, not a frame; a button's name follows its spoken
// caption; the drive list has a name of its own. Call once the application
// exists, before the first control is made: Qt keeps the first description
// it gives of a control for the control's life.
void installAccessibleControls();

} // namespace platform
