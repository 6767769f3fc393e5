#include "launcher/MessageModule.h"

#include "platform/errors/Trap.h"

#include <QApplication>

extern "C" __attribute__((visibility("default"))) void
morvekStartShowUncaughtError(int* argc, char** argv, int number, const char16_t* description) {
    static_assert(
        std::is_same_v<decltype(&morvekStartShowUncaughtError), launcher::ShowUncaughtError>);
    // Qt ends the program when its platform cannot connect; a list lets it
    // fall through to the offscreen platform instead, where the message box
    // says its text on stderr alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                                       ? "xcb;wayland;offscreen"
                                       : "wayland;xcb;offscreen");
    }
    static QApplication app(*argc, argv);
    platform::failUncaught(platform::Error(number, QString::fromUtf16(description)));
}
