#include "MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

namespace platform {

void showMessageBox(const QString& title, const QString& text, bool isError) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(title),
                 qPrintable(QString(text).replace('\n', ' ')));
    std::fflush(stderr);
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

} // namespace platform
