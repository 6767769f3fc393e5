#pragma once

// MP3 files for tests, made when the test runs: a sine tone made by sox and
// encoded by Debian's lame. Header-only, so any test can include it.

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace morvek::fixtures {

struct Tone {
    double seconds = 3.0;
    int rate = 44100;
    int channels = 2;
    double hertz = 440.0;
    double amplitude = 0.5; // of full scale
};

// A 16-bit PCM WAV file holding the tone on every channel, made by sox.
inline bool writeToneWav(const QString& path, const Tone& tone, QString* error) {
    QProcess sox;
    sox.setProcessChannelMode(QProcess::MergedChannels);
    sox.start(QStringLiteral("sox"),
              {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"),
               QString::number(tone.rate), QStringLiteral("-c"), QString::number(tone.channels),
               QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"),
               QString::number(tone.seconds, 'f', 6), QStringLiteral("sine"),
               QString::number(tone.hertz, 'f', 3), QStringLiteral("vol"),
               QString::number(tone.amplitude, 'f', 6)});
    if (sox.waitForFinished(60000) && sox.exitStatus() == QProcess::NormalExit &&
        sox.exitCode() == 0)
        return true;
    if (error)
        *error = QStringLiteral("sox failed: ") + QString::fromLocal8Bit(sox.readAll());
    return false;
}

// Encodes the tone with lame and the given options into dir/name. Returns
// the path, or an empty text with *error telling why.
inline QString makeMp3(const QString& dir, const QString& name, const QStringList& lameOptions,
                       const Tone& tone = {}, QString* error = nullptr) {
    const QString wav = QDir(dir).filePath(name + QStringLiteral(".wav"));
    const QString mp3 = QDir(dir).filePath(name);
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return QString();
    };
    QString why;
    if (!writeToneWav(wav, tone, &why))
        return fail(why);
    QProcess lame;
    // lame reads tag texts in the locale's encoding.
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    lame.setProcessEnvironment(env);
    lame.setProcessChannelMode(QProcess::MergedChannels);
    lame.start(QStringLiteral("lame"),
               QStringList{QStringLiteral("--quiet")} + lameOptions + QStringList{wav, mp3});
    const bool ran = lame.waitForFinished(60000);
    QFile::remove(wav);
    if (!ran || lame.exitStatus() != QProcess::NormalExit || lame.exitCode() != 0)
        return fail(QStringLiteral("lame failed: ") + QString::fromLocal8Bit(lame.readAll()));
    return mp3;
}

} // namespace morvek::fixtures
