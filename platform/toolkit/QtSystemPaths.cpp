#include "platform/toolkit/QtSystemPaths.h"

#include "platform/text/QtPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <filesystem>
#include <system_error>

// Outside any namespace, as Qt's resource macro asks; the resource lives in
// this static library, so nothing else would pull it into a program.
static void registerCompiledInQtConf() {
    Q_INIT_RESOURCE(qtconf);
}

namespace platform {

void keepQtToSystemPaths() {
    registerCompiledInQtConf();
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return;
    const QString own =
        QDir(text::pathToText(QByteArray::fromStdString(self.parent_path().native())))
            .canonicalPath();
    // Qt adds the program's folder to the paths only as the application
    // object is made, and keeps from any list set before then only what was
    // taken out of the paths it had itself: so the folder is put into those
    // first, through the one way Qt takes before that (QT_PLUGIN_PATH, set
    // for this moment alone), and then taken out again.
    const bool had = qEnvironmentVariableIsSet("QT_PLUGIN_PATH");
    const QByteArray given = qgetenv("QT_PLUGIN_PATH");
    qputenv("QT_PLUGIN_PATH", text::textToPath(own));
    QStringList paths = QCoreApplication::libraryPaths();
    if (had)
        qputenv("QT_PLUGIN_PATH", given);
    else
        qunsetenv("QT_PLUGIN_PATH");
    paths.removeAll(own);
    QCoreApplication::setLibraryPaths(paths);
}

} // namespace platform
