#include "platform/errors/Trap.h"
#include "player/Form1.h"

namespace player {

// Each list follows the one above it. A drive or directory that cannot be
// opened ends the handler silently: the lists below keep what they showed.
// One whose names are slow to come (a big folder, a share) moves the lists
// all the same, which fill when the names come; the handler and the one it
// runs nested wait for the storage within one bound in all.

void Form1::Drive1_Change() {
    platform::onErrorGoToEnd([this] { Dir1.setPath(Drive1.drive()); });
}

void Form1::Dir1_Change() {
    platform::onErrorGoToEnd([this] { File1.setPath(Dir1.path()); });
}

} // namespace player
