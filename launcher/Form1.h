#pragma once

// The launcher's one window. Its load handler is the program's whole work;
// the program ends inside it, so the window is never displayed, and it is
// therefore never built: nothing a user could see depends on it.
namespace Form1 {

// Has the system register the playback control, then starts the player.
void Form_Load();

} // namespace Form1
