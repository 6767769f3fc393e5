#include "launcher/Form1.h"
#include "launcher/MessageDisplay.h"
#include "platform/errors/Error.h"

#include <QCoreApplication>
#include <Version.h>

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("start"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MORVEK_VERSION));

    // An error reaches no trap: it is shown in a box and ends the program.
    try {
        Form1::Form_Load();
    } catch (const platform::Error& error) {
        launcher::showUncaughtError(argc, argv, error);
    }
    return 0;
}
