#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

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

// The marquee changes the title up to thirty times a second, and every
// change of a property on the window comes back to this program as an event
// (two of ours per change, and the window manager's visible-name copies),
// waking two threads each time. Once the window manager has mapped the
// window and framed it, nothing this program needs arrives that way but a
// minimise, which the window manager also shows by unmapping the window: so
// the window stops listening to its own properties and listens for the unmap
// instead, on itself and on its frame.
struct UnmapWatch {
    std::uint32_t window = 0;
    std::uint32_t frame = 0;
};
UnmapWatch stopListeningToProperties(QWidget* window);
// Whether an X event (xcb_generic_event_t) is the unmap of what is watched.
bool isUnmapOf(const void* event, const UnmapWatch& watch);
// Whether the window manager holds the window iconic (WM_STATE).
bool isIconic(QWidget* window);
// Maps the window again, which the window manager takes as a request to show
// an iconic window where it was.
void mapAgain(QWidget* window);

// The window that holds the keyboard as the window manager tells it
// (_NET_ACTIVE_WINDOW on the root), or 0 when none does: the keyboard is then
// on the window manager's own window or nowhere.
std::uint32_t activeWindow();
// Whether the X server sends the keys to the window now (the input focus is
// on it or inside it). Qt's own notion lags: it keeps a window active for a
// while after the focus has gone to another program's window.
bool hasInputFocus(QWidget* window);
// From now on the root's property changes reach this program, among them
// every change of the active window.
void watchActiveWindow();
// Whether an X event (xcb_generic_event_t) says the active window changed.
bool isActiveWindowChange(const void* event);

// From now on the root's property changes reach this program, among them
// every change of the order the window manager stacks its windows in.
void watchStacking();
// Whether an X event (xcb_generic_event_t) says that order changed.
bool isStackingChange(const void* event);
// The windows that stay above others (_NET_WM_STATE_ABOVE), are stacked
// above this one and cover part of it, frames included. A window the window
// manager has just taken on counts before it is mapped: it may list the
// window in its stacking order only then, and not again once it shows.
std::vector<std::uint32_t> aboveOthersOver(QWidget* window);

// The server time the desktop launched this program at, from its start-up
// notice (DESKTOP_STARTUP_ID, "..._TIME<n>"), or 0. Read before the
// application connects: the toolkit takes the notice out of the environment
// then.
void noteLaunchTime();
std::uint32_t launchTime();

// The process started together with this one whose window may hold the
// keyboard for a while (platform/shell/StartedWith.h), or 0. Read with the
// launch time, and taken out of the environment then.
std::int64_t startedWith();

// The process that owns a window as it says (_NET_WM_PID), or 0.
std::int64_t processOf(std::uint32_t window);
// Whether a window still exists, and whether it is on the screen.
enum class Presence { Gone, Hidden, Shown };
Presence presenceOf(std::uint32_t window);
// From now on this program hears when another program's window is unmapped
// or destroyed.
void watchForGone(std::uint32_t window);
// Whether an X event (xcb_generic_event_t) is the unmap or the end of that
// window.
bool isGoneOf(const void* event, std::uint32_t window);

// Asks the window manager to give the window the keyboard, as an application
// asks (EWMH source 1), stamped with `timestamp` (0: as of now): a window
// manager that prevents focus stealing weighs the request by that time.
void requestActivation(QWidget* window, std::uint32_t timestamp);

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
