#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <cstdint>

// What a top-level window tells an X11 window manager beyond what Qt says
// for it. Every function does nothing off X11 (offscreen, Wayland proper).
namespace platform::x11 {

bool available();

// Whether the window manager has mapped the window by now.
bool isMapped(QWidget* window);

// The _NET_WM_STATE entries this toolkit asks for (Qt has no call for them).
enum class State { SkipTaskbar };

// _NET_WM_STATE: as a property while the window is unmapped, as a request to
// the window manager once it is mapped.
void setNetWmState(QWidget* window, State state, bool on);

// _MOTIF_WM_HINTS: offer only moving and closing, draw only a border, a title
// and its menu (so no minimise or maximise buttons either).
void setMoveAndCloseOnly(QWidget* window);

// What one window's title properties hold now, as this side last wrote them.
struct WrittenTitle {
    std::uint32_t window = 0;
    bool known = false; // false: the properties hold what someone else wrote
    QByteArray netWmName;
    QByteArray wmName;
    bool wmNameIsLatin1 = true;
};

// _NET_WM_NAME (UTF-8) and WM_NAME (Latin-1 where it fits, else UTF-8), set
// directly: Qt would put the application's name into an empty title. Writes
// only the properties whose bytes differ from `written` and waits for no
// reply, so a marquee can write many times a second.
void setTitle(QWidget* window, const QString& title, WrittenTitle& written);

} // namespace platform::x11
