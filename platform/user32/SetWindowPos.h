#pragma once

#include <cstdint>

namespace platform::user32 {

using HWND = std::intptr_t;

constexpr HWND HWND_TOPMOST = -1;
constexpr HWND HWND_NOTOPMOST = -2;
constexpr unsigned SWP_NOSIZE = 0x0001;
constexpr unsigned SWP_NOMOVE = 0x0002;

// Changes a top-level window's stacking band, place and size. HWND_TOPMOST
// keeps it above every ordinary window (the window manager's "above" state).
// Returns nonzero on success, 0 when no window has that handle.
long SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, unsigned flags);

} // namespace platform::user32
