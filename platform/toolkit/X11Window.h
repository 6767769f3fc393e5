#pragma once

#include <QString>
#include <QWidget>

// What a top-level window tells an X11 window manager beyond what Qt says
// for it. Every function does nothing off X11 (offscreen, Wayland proper).
namespace platform::x11 {

bool available();

// Whether the window manager has mapped the window by now.
bool isMapped(QWidget* window);

// _NET_WM_STATE: as a property while the window is unmapped, as a request to
// the window manager once it is mapped.
void setNetWmState(QWidget* window, const char* stateAtom, bool on);

// _MOTIF_WM_HINTS: offer only moving and closing, draw only a border, a title
// and its menu (so no minimise or maximise buttons either).
void setMoveAndCloseOnly(QWidget* window);

// _NET_WM_NAME (UTF-8) and WM_NAME (Latin-1 where it fits, else UTF-8), set
// directly: Qt would put the application's name into an empty title.
void setTitle(QWidget* window, const QString& title);

} // namespace platform::x11
