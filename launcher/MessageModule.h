#pragma once

// What the launcher and its message module agree on: the module's file,
// beside the launcher, and its one entry. The entry opens the windowing
// system on its first call and tells the message in a box, and on stderr.
namespace launcher {

inline constexpr const char* MessageModuleFile = "start-messages.so";
inline constexpr const char* ShowMessageName = "morvekStartShowMessage";
using ShowMessage = void (*)(int* argc, char** argv, const char16_t* title, const char16_t* text);

} // namespace launcher
