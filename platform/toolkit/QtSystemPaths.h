#pragma once

namespace platform {

// Keeps Qt to its own installed files: called before the application object
// exists, in every program of ours that starts Qt, and while no other thread
// runs, as it changes the environment for a moment. Qt would otherwise read a
// qt.conf beside the program, and look for its plugins in the program's
// folder too, and load them into the program, before the program could
// check a thing; where the programs lie in a shared sticky folder, another
// user may add both. Whatever passes the trust walk, the toolkit then loads
// nothing from beside the program: its qt.conf is the one compiled in
// (platform/toolkit/qt/qt.conf.in), and its plugins come from the paths
// that names, and from QT_PLUGIN_PATH, which is the user's own word.
void keepQtToSystemPaths();

} // namespace platform
