/*
 * Builds a file URI from a path's raw bytes, completing a relative path with the directory the
 * caller gives.
 */
#include "FileUri.h"

#include "platform/text/QtPath.h"

#include <filesystem>
#include <system_error>

namespace player::mpris {

QString fileUri(const QString& path, const QByteArray& currentDir) {
    QByteArray bytes = platform::text::textToPath(path);
    if (!bytes.startsWith('/')) {
        QByteArray dir = currentDir;
        // In "/" the name a.mp3 becomes /a.mp3, not //a.mp3.
        if (!dir.endsWith('/'))
            dir += '/';
        bytes.prepend(dir);
    }
    // Everything but the unreserved characters and the separators is encoded.
    return QStringLiteral("file://") + QString::fromLatin1(bytes.toPercentEncoding("/"));
}

QByteArray currentDirectory() {
    std::error_code error;
    const std::filesystem::path dir = std::filesystem::current_path(error);
    // A directory that cannot be read, such as a deleted one, gives the root instead of an
    // exception.
    if (error)
        return QByteArrayLiteral("/");
    const std::string& native = dir.native();
    return QByteArray(native.data(), static_cast<qsizetype>(native.size()));
}

} // namespace player::mpris
