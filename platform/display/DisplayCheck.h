#pragma once

#include <optional>
#include <string>

// Whether a program can open its windows, asked before the toolkit
// connects: Qt ends a program whose display it cannot reach with an abort
// and a text that blames its own libraries (xcb-cursor0), not the display.
namespace platform::display {

// The kinds of display a program's windows can open on.
enum class Kinds {
    X11,          // the player: it keeps its place and stays on top only there
    X11OrWayland, // a message box
};

// Empty when a display of those kinds answers, or when QT_QPA_PLATFORM
// names a platform that needs none (offscreen); else why not, as a clause
// that names DISPLAY ("DISPLAY is not set").
std::optional<std::string> missing(Kinds kinds);

// When no display answers, says so on stderr in one line, after the
// program's name and before `consequence` ("the player is not started"),
// and returns true.
bool saidMissing(Kinds kinds, const char* consequence = nullptr);

} // namespace platform::display
