// A Qt plugin that another user plants where Qt looks for plugins: it claims
// to be the platform theme that desktops commonly ask for ("gtk3", not
// installed here), so Qt loads it as the application object is made, and the
// load itself appends the loading program to the marker. It offers no theme:
// Qt then goes on without one.

#include <QObject>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

[[gnu::constructor]] void tellTheMarker() {
    const char* marker = std::getenv("MORVEK_TEST_MARKER");
    if (!marker)
        return;
    char program[PATH_MAX] = {};
    if (::readlink("/proc/self/exe", program, sizeof program - 1) < 0)
        program[0] = '\0';
    if (FILE* file = std::fopen(marker, "a")) {
        std::fprintf(file, "Qt plugin loaded by %s\n", program);
        std::fclose(file);
    }
}

} // namespace

class PlantedQtPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformThemeFactoryInterface.5.1" FILE
                          "PlantedQtPlugin.json")
};

#include "PlantedQtPlugin.moc"
