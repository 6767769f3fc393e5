/*
 * Writes a message to stderr first and then, where widgets can be shown, blocks in a modal box;
 * once installed as the error reporter, the same path serves untrapped errors.
 */
#include "MessageBox.h"

#include "platform/errors/Trap.h"

#include <QApplication>
#include <QMessageBox>

namespace platform {

void showMessageBox(const QString& title, const QString& text, bool isError) {
    reportOnStderr(title, text);
    // A message box needs a QApplication: before one exists, or under a plain core application,
    // stderr has to do.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    const QString platformName = QGuiApplication::platformName();
    if (platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal"))
        return;
    if (isError)
        QMessageBox::critical(nullptr, title, text);
    else
        QMessageBox::information(nullptr, title, text);
}

void reportErrorsInMessageBoxes() {
    setErrorReporter(
        [](const QString& title, const QString& text) { showMessageBox(title, text); });
}

} // namespace platform
