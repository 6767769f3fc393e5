#pragma once

// The track every subject plays: a lame-made 60 s tone named as a user's
// file would be, in a folder of its own (the player's `start` plays what it
// finds in the folder it runs in).

#include <QString>

namespace morvek::bench {

// FOLDER/"deftones - change.mp3"; empty with `error` set when it cannot be made.
QString makeTrack(const QString& folder, QString* error);

} // namespace morvek::bench
