#include "platform/com/Dispatch.h"
#include "platform/display/DisplayCheck.h"
#include "platform/errors/Trap.h"
#include "platform/os/Utf8Locale.h"
#include "platform/toolkit/Accessibility.h"
#include "platform/toolkit/Font.h"
#include "platform/toolkit/MessageBox.h"
#include "platform/toolkit/QtSystemPaths.h"
#include "platform/toolkit/SessionBuses.h"
#include "platform/toolkit/X11Window.h"
#include "player/Form1.h"
#include "player/SoundServerIdentity.h"
#include "player/mpris/Publisher.h"

#include <QApplication>
#include <Version.h>
#include <csignal>
#include <fontconfig/fontconfig.h>
#include <future>
#include <memory>
#include <thread>

int main(int argc, char** argv) {
    platform::useUtf8CharacterType();
    if (platform::display::saidMissing(platform::display::Kinds::X11))
        return 1;
    platform::keepQtToSystemPaths();
    platform::leaveOutSilentBuses();
    // The launcher's stderr is often a pipe that goes with it: a message
    // written there later must fail, not end the player.
    std::signal(SIGPIPE, SIG_IGN);
    // On a Wayland desktop the window goes through XWayland: only there can
    // it keep its place on the screen and stay above other windows.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    // The window is drawn by the raster engine alone; the GLX integration
    // would load the GL libraries and ask the server about GLX for nothing.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");

    // Neither the playback control nor the font configuration needs the
    // display: both are made while the application connects to it, and wait
    // there for the window that takes them. A failure to create the control
    // still comes out where the window builds its site, as it always did.
    // (The environment is settled before: the control reads it.)
    player::nameForSoundServer();
    auto control = std::async(std::launch::async, player::controlFromRegistration());
    std::thread fonts([] { FcInit(); });

    platform::x11::noteLaunchTime();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("MorvekMP3"));
    QApplication::setApplicationVersion(QStringLiteral(MORVEK_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Morvek"));
    // Fontconfig loads its configuration once per process; joined before Qt
    // asks for it, it is not loaded twice at once.
    fonts.join();
    platform::installApplicationFont();
    platform::reportErrorsInMessageBoxes();
    platform::installAccessibleControls();

    // The window exists with all its controls, runs its load handler to the
    // end, and only then shows. An error on the way ends the program there.
    std::unique_ptr<player::Form1> form;
    platform::runHandler(
        [&] { form = std::make_unique<player::Form1>([&] { return control.get(); }); });
    form->load();
    const auto mpris = player::mpris::publish(*form);
    form->show();
    return QApplication::exec();
}
