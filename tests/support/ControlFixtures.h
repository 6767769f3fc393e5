#pragma once

// The MP3 files the control's tests share: made once per test program in a
// temporary folder, from tones encoded by lame.

#include "tests/support/Mp3Fixtures.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <string>

namespace control_tests {

using morvek::fixtures::makeMp3;
using morvek::fixtures::Tone;

inline std::string bytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The number of sample frames Debian's mpg123 decodes from the file: what a
// listener hears, independent of the module.
inline qint64 decodedFrames(const QString& path, int channels) {
    QProcess mpg123;
    mpg123.start(QStringLiteral("mpg123"), {QStringLiteral("-q"), QStringLiteral("-s"), path});
    if (!mpg123.waitForFinished(60000))
        return -1;
    return mpg123.readAllStandardOutput().size() / (2 * channels);
}

inline bool writeBytes(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray noise(qsizetype size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (auto& b : data)
        b = static_cast<char>(random.bounded(256));
    return data;
}

} // namespace control_tests
