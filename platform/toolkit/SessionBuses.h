#pragma once

namespace platform {

// Keeps the toolkit off a desktop bus that does not answer. Qt's platform
// services, theme and accessibility bridge make blocking calls on the
// session bus and on the accessibility bus as the application starts, each
// allowed D-Bus's default 25 s: a hung or stopped bus would hold the window
// that long, call after call. And with no session bus at all, the bus
// library would start one of its own (dbus-launch) that outlives the
// program.
//
// So each bus is asked for its greeting first, within a bound; one that
// does not answer in time, or is not there, is named by an address that
// fails at once, for this run of the program: whatever wanted it (media
// keys, the screen reader's view) is left out until the next start.
// Changes the environment: call it in main, before any thread starts and
// before the application object is made.
void leaveOutSilentBuses();

} // namespace platform
