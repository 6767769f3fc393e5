#pragma once

#include "platform/toolkit/Colour.h"

#include <QPalette>
#include <QWidget>
#include <cstdint>

namespace platform::browse {

// One background and one text colour for every role a list or a drop-down
// paints with, in each state, so the style's own colours never show through.
inline void applyColours(QWidget& widget, std::uint32_t back, std::uint32_t fore) {
    QPalette palette = widget.palette();
    for (QPalette::ColorRole role : {QPalette::Base, QPalette::Window, QPalette::Button})
        palette.setColor(role, bgr(back));
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(role, bgr(fore));
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

} // namespace platform::browse
