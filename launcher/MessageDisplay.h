#pragma once

namespace launcher {

// Has errors that reach no trap told in a message box from now on. The box
// needs the windowing system and Qt's widgets, which a run in which nothing
// fails never loads: they live in a module beside the launcher, opened only
// now. Without that module the message reaches stderr alone.
void openMessageDisplay(int& argc, char** argv);

} // namespace launcher
