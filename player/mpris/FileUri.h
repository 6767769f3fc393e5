#pragma once

#include <QByteArray>
#include <QString>

namespace player::mpris {

// The file:// URI of a path as the player's texts carry it. The name's bytes
// are percent-encoded exactly, also where they are not UTF-8: QUrl would
// take the text as Unicode and lose such bytes, so the bytes are recovered
// first and only then encoded. A relative path is taken in `currentDir`
// (bytes, as the system names it).
QString fileUri(const QString& path, const QByteArray& currentDir);

// The process's current directory as the system names it.
QByteArray currentDirectory();

} // namespace player::mpris
