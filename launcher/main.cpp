#include "launcher/Form1.h"
#include "launcher/MessageDisplay.h"
#include "launcher/StartFolder.h"
#include "platform/display/DisplayCheck.h"
#include "platform/errors/Trap.h"
#include "platform/os/Utf8Locale.h"
#include "platform/shell/ProgramName.h"

#include <QCoreApplication>
#include <Version.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

// Whatever a copy of the launcher is called, the launcher never starts it: a
// launcher whose player is missing would otherwise find another launcher by
// the player's name (the package's /usr/bin/morvekmp3) and start it.
MORVEK_PROGRAM_NAME("start");

int main(int argc, char** argv) {
    // Before anything: regsvr32 and the player inherit the environment.
    platform::useUtf8CharacterType();
    // Started by hand, in the folder it was started in; from its desktop
    // entry, in the music folder.
    if (argc == 2 && std::strcmp(argv[1], launcher::InMusicFolderOption) == 0) {
        launcher::enterMusicFolder();
    } else if (argc > 1) {
        std::fprintf(stderr, "%s: unknown argument \"%s\"; the one option is %s\n",
                     program_invocation_short_name, argv[1], launcher::InMusicFolderOption);
        return 1;
    }
    // The player needs a display to open on, and so would the box of an error.
    if (platform::display::saidMissing(platform::display::Kinds::X11, "the player is not started"))
        return 1;
    QCoreApplication::setApplicationName(QStringLiteral("start"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MORVEK_VERSION));

    // An error reaches no trap: it is shown in a box and ends the program.
    // The box needs the windowing system, which is opened only now.
    platform::runHandler([&] {
        try {
            Form1::Form_Load();
        } catch (...) {
            launcher::openMessageDisplay(argc, argv);
            throw;
        }
    });
    return 0;
}
