#pragma once

namespace platform {
class Error;
}

namespace launcher {

// Tells an error that reached no trap in a message box, and ends the program.
// The box needs the windowing system and Qt's widgets, which a run without an
// error never loads: they live in a module beside the launcher, opened only
// now. Without that module the message reaches stderr alone.
[[noreturn]] void showUncaughtError(int& argc, char** argv, const platform::Error& error);

} // namespace launcher
