#include "launcher/MessageDisplay.h"

#include "platform/toolkit/MessageBox.h"

#include <QApplication>

namespace launcher {

void openMessageDisplay(int& argc, char** argv) {
    if (QCoreApplication::instance())
        return;
    // Qt ends the program when its platform cannot connect; a list lets it
    // fall through to the offscreen platform instead, where the message box
    // says its text on stderr alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                                       ? "xcb;wayland;offscreen"
                                       : "wayland;xcb;offscreen");
    }
    static QApplication app(argc, argv);
    platform::reportErrorsInMessageBoxes();
}

} // namespace launcher
