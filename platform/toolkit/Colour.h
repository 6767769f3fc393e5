#pragma once

#include <QColor>
#include <cstdint>

namespace platform {

// Colours are given as 0x00BBGGRR, red in the low byte.
inline QColor bgr(std::uint32_t value) {
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

} // namespace platform
