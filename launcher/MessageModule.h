#pragma once

// What the launcher and its message module agree on: the module's file,
// beside the launcher, and its one entry. The entry opens the windowing
// system, shows the error as every uncaught error is shown, and ends the
// program; it returns only where it cannot.
namespace launcher {

inline constexpr const char* MessageModuleFile = "start-messages.so";
inline constexpr const char* ShowUncaughtErrorName = "morvekStartShowUncaughtError";
using ShowUncaughtError = void (*)(int* argc, char** argv, int number, const char16_t* description);

} // namespace launcher
