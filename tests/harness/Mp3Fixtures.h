#pragma once

// MP3 files for tests, made when the test runs: a sine tone written as a WAV
// file and encoded by Debian's lame. Header-only, so any test can include it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtEndian>
#include <cmath>
#include <cstdint>

namespace morvek::fixtures {

struct Tone {
    double seconds = 3.0;
    int rate = 44100;
    int channels = 2;
    double hertz = 440.0;
    double amplitude = 0.5; // of full scale
};

inline qint64 toneFrames(const Tone& tone) {
    return std::llround(tone.seconds * tone.rate);
}

// A 16-bit PCM WAV file holding the tone on every channel.
inline bool writeToneWav(const QString& path, const Tone& tone) {
    const qint64 frames = toneFrames(tone);
    const quint32 dataBytes = static_cast<quint32>(frames * tone.channels * 2);
    QByteArray wav;
    wav.reserve(44 + dataBytes);
    auto put32 = [&wav](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        wav.append(b, 4);
    };
    auto put16 = [&wav](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        wav.append(b, 2);
    };
    wav.append("RIFF", 4);
    put32(36 + dataBytes);
    wav.append("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(static_cast<quint16>(tone.channels));
    put32(static_cast<quint32>(tone.rate));
    put32(static_cast<quint32>(tone.rate * tone.channels * 2));
    put16(static_cast<quint16>(tone.channels * 2));
    put16(16);
    wav.append("data", 4);
    put32(dataBytes);
    const double step = 2.0 * M_PI * tone.hertz / tone.rate;
    for (qint64 i = 0; i < frames; ++i) {
        const auto sample =
            static_cast<qint16>(std::lround(tone.amplitude * 32767.0 * std::sin(step * i)));
        for (int c = 0; c < tone.channels; ++c)
            put16(static_cast<quint16>(sample));
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size();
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
    if (!writeToneWav(wav, tone))
        return fail(QStringLiteral("cannot write ") + wav);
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
