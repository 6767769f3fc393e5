#pragma once

namespace launcher {

// Opens the windowing system for a message box, and only then: a run in which
// nothing fails needs no display at all. Where no display can be opened the
// message still reaches stderr.
void openMessageDisplay(int& argc, char** argv);

} // namespace launcher
