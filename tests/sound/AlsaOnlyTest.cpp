// The player on a machine with no sound server at all: out123's pulse driver
// finds nothing and the alsa driver plays into ALSA's default device. Here
// that device is ALSA's own file plugin (configured by ALSA_CONFIG_PATH), so
// what the player played lands in a file that sox then measures.

#include "tests/support/Mp3Fixtures.h"
#include "tests/support/RealControl.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr double TrackSeconds = 2.0;
constexpr int FrameBytes = 4; // the control plays 16-bit stereo at the file's rate

void writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly) && file.write(text) == text.size(), qPrintable(path));
}

// sox's "stat" figure NAME for raw 16-bit stereo at 44.1 kHz, first channel.
double soxStat(const QString& raw, const QString& name) {
    QProcess sox;
    sox.start("sox", {"-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2", raw, "-n",
                      "remix", "1", "stat"});
    if (!sox.waitForFinished(30000) || sox.exitCode() != 0)
        return -1;
    const QRegularExpression line("^" + QRegularExpression::escape(name) + ":\\s*(\\S+)\\s*$",
                                  QRegularExpression::MultilineOption);
    const auto match = line.match(QString::fromLocal8Bit(sox.readAllStandardError()));
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

} // namespace

class AlsaOnlyTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void thePlayerPlaysThroughAlsa_data();
    void thePlayerPlaysThroughAlsa();

private:
    QTemporaryDir records_, music_;
};

void AlsaOnlyTest::initTestCase() {
    QVERIFY(registerRealControl(records_));
    morvek::fixtures::Tone tone{TrackSeconds, 44100, 2, 440.0, 0.5};
    QString error;
    QVERIFY2(!morvek::fixtures::makeMp3(music_.path(), "deftones - change.mp3", {}, tone, &error)
                  .isEmpty(),
             qPrintable(error));
}

void AlsaOnlyTest::thePlayerPlaysThroughAlsa_data() {
    QTest::addColumn<bool>("serverNamed");
    QTest::newRow("PULSE_SERVER names a socket nobody serves") << true;
    QTest::newRow("no server named, none in the runtime folder") << false;
}

void AlsaOnlyTest::thePlayerPlaysThroughAlsa() {
    QFETCH(bool, serverNamed);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString played = scratch.filePath("played.raw");
    const QString config = scratch.filePath("asound.conf");
    writeText(config, QStringLiteral("pcm.!default {\n"
                                     "    type file\n"
                                     "    slave.pcm \"null\"\n"
                                     "    file \"%1\"\n"
                                     "    format \"raw\"\n"
                                     "}\n"
                                     "pcm.null { type null }\n")
                          .arg(played)
                          .toUtf8());
    // A client must not start a server of its own either.
    const QString clientConfig = scratch.filePath("client.conf");
    writeText(clientConfig, "autospawn = no\n");
    const QString runtime = scratch.filePath("runtime");
    QVERIFY(QDir().mkpath(runtime));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ALSA_CONFIG_PATH", config);
    env.insert("PULSE_CLIENTCONFIG", clientConfig);
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("HOME", scratch.path());
    env.insert("XDG_DATA_HOME", records_.path());
    env.remove("PULSE_SERVER");
    if (serverNamed)
        env.insert("PULSE_SERVER", "unix:" + scratch.filePath("no-server"));

    QProcess player;
    player.setProcessEnvironment(env);
    player.setWorkingDirectory(music_.path()); // the default track starts at start-up
    player.start(qEnvironmentVariable("MORVEK_APP_DIR") + QStringLiteral("/MorvekMP3"), {});
    QVERIFY(player.waitForStarted());

    // ALSA's null device takes sound as fast as it comes: the whole track is
    // in the file soon. Wait until it has stopped growing.
    const qint64 whole = qint64(TrackSeconds * 44100) * FrameBytes;
    qint64 size = -1;
    for (int i = 0; i < 100; ++i) {
        QTest::qWait(100);
        const qint64 now = QFileInfo(played).size();
        if (now >= whole - 4410 * FrameBytes && now == size)
            break;
        size = now;
    }
    QVERIFY2(player.state() == QProcess::Running, player.readAllStandardError().constData());
    player.terminate();
    QVERIFY(player.waitForFinished(5000));
    QVERIFY2(QFileInfo::exists(played), "nothing was played into ALSA's default device");

    const double seconds = soxStat(played, "Length (seconds)");
    const double hertz = soxStat(played, "Rough   frequency");
    const double rms = soxStat(played, "RMS     amplitude");
    qInfo("ALSA got %.3f s at %.0f Hz, RMS %.2f", seconds, hertz, rms);
    // The whole track, end not cut: mpg123's decoding of a lame file is
    // sample-exact.
    QVERIFY2(std::abs(seconds - TrackSeconds) <= 0.03, qPrintable(QString::number(seconds)));
    QVERIFY2(hertz >= 430 && hertz <= 450, qPrintable(QString::number(hertz)));
    QVERIFY2(rms > 0.25, qPrintable(QString::number(rms))); // a 0.5 sine has 0.35
}

QTEST_GUILESS_MAIN(AlsaOnlyTest)
#include "AlsaOnlyTest.moc"
