#include "launcher/StartFolder.h"

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <unistd.h>

namespace launcher {

void enterMusicFolder() {
    // Qt reads XDG_MUSIC_DIR from user-dirs.dirs, as xdg-user-dir does.
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    for (const QByteArray& folder : {QFile::encodeName(music), qgetenv("HOME"), QByteArray("/")})
        if (!folder.isEmpty() && ::chdir(folder.constData()) == 0)
            return;
}

} // namespace launcher
