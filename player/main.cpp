#include "platform/errors/Trap.h"
#include "platform/toolkit/Accessibility.h"
#include "platform/toolkit/Font.h"
#include "platform/toolkit/MessageBox.h"
#include "player/Form1.h"
#include "player/mpris/Publisher.h"

#include <QApplication>
#include <Version.h>
#include <memory>

int main(int argc, char** argv) {
    // On a Wayland desktop the window goes through XWayland: only there can
    // it keep its place on the screen and stay above other windows.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("MorvekMP3"));
    QApplication::setApplicationVersion(QStringLiteral(MORVEK_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Morvek"));
    platform::installApplicationFont();
    platform::reportErrorsInMessageBoxes();
    platform::installAccessibleControls();

    // The window exists with all its controls, runs its load handler to the
    // end, and only then shows. An error on the way ends the program there.
    std::unique_ptr<player::Form1> form;
    platform::runHandler([&] { form = std::make_unique<player::Form1>(); });
    form->load();
    const auto mpris = player::mpris::publish(*form);
    form->show();
    return QApplication::exec();
}
