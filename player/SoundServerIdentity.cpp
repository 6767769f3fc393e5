/*
 * Exports two environment variables; setenv's last argument, 0, leaves an existing value alone.
 */
#include "player/SoundServerIdentity.h"

#include <Version.h>
#include <cstdlib>

namespace player {

void nameForSoundServer() {
    ::setenv("PULSE_PROP_application.name", MORVEK_PRODUCT_NAME, 0);
    ::setenv("PULSE_PROP_application.icon_name", MORVEK_DESKTOP_ID, 0);
}

} // namespace player
