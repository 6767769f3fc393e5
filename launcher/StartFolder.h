#pragma once

namespace launcher {

// The option the desktop entry starts the launcher with. A menu starts a
// program in the user's home, where music is seldom kept, and a desktop
// entry cannot name a folder of the user's own (its Path takes no
// variables): so the entry asks for the music folder by this option.
inline constexpr char InMusicFolderOption[] = "--in-music-folder";

// Makes the user's music folder the current one, as `xdg-user-dir MUSIC`
// names it; failing that HOME, failing that "/". The programs started
// inherit it: the player's lists open there and look for the default track
// there.
void enterMusicFolder();

} // namespace launcher
