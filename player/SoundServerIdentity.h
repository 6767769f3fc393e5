#pragma once

namespace player {

// Names the program to the sound server as mixers list it: its product
// name and its desktop id's icon. libpulse takes these application
// properties from the process's environment into every connection the
// process makes, so the playback control, a module of its own, gets them
// without being told. Set before the control exists; a value the user set
// stays.
void nameForSoundServer();

} // namespace player
