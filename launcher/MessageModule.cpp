#include "launcher/MessageModule.h"

#include "platform/toolkit/MessageBox.h"
#include "platform/toolkit/QtSystemPaths.h"
#include "platform/toolkit/SessionBuses.h"

#include <QApplication>
#include <type_traits>

extern "C" __attribute__((visibility("default"))) void
morvekStartShowMessage(int* argc, char** argv, const char16_t* title, const char16_t* text) {
    static_assert(std::is_same_v<decltype(&morvekStartShowMessage), launcher::ShowMessage>);
    if (!QCoreApplication::instance()) {
        // Qt ends the program when its platform cannot connect; a list lets it
        // fall through to the offscreen platform instead, where the message
        // box says its text on stderr alone.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                                           ? "xcb;wayland;offscreen"
                                           : "wayland;xcb;offscreen");
        }
        // Before the bus greeting, whose thread may outlive it: the
        // environment is changed here for a moment.
        platform::keepQtToSystemPaths();
        platform::leaveOutSilentBuses();
        static QApplication app(*argc, argv);
    }
    platform::showMessageBox(QString::fromUtf16(title), QString::fromUtf16(text));
}
