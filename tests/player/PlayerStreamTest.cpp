// The player's stream as sound settings and mixers list it, read from the
// sound server with pactl while the real program plays its default track.

#include "tests/support/Mp3Fixtures.h"
#include "tests/support/RealControl.h"

#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Properties = QMap<QString, QString>;

// Each sink input's properties, as `pactl list sink-inputs` prints them.
QList<Properties> sinkInputs() {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {"list", "sink-inputs"});
    // A pactl that fails to start or hangs gives an empty list, which the polling caller treats as
    // a stream not listed yet.
    if (!pactl.waitForFinished(10000))
        return {};
    QList<Properties> inputs;
    // The greedy value runs to the last quote on the line, so quotes inside a title are kept. An
    // indented media.role = "music" yields the pair media.role and music.
    static const QRegularExpression property(QStringLiteral("^\\s+([a-z0-9_.-]+) = \"(.*)\"$"));
    for (const QString& line : QString::fromUtf8(pactl.readAllStandardOutput()).split('\n')) {
        // A header opens a new map and later property lines fill the last one; properties before
        // the first header are dropped.
        if (line.startsWith(QStringLiteral("Sink Input #")))
            inputs.append(Properties());
        else if (const auto match = property.match(line); match.hasMatch() && !inputs.isEmpty())
            inputs.last().insert(match.captured(1), match.captured(2));
    }
    return inputs;
}

} // namespace

class PlayerStreamTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void mixersListTheTrack_data();
    void mixersListTheTrack();

private:
    QTemporaryDir records_;
};

void PlayerStreamTest::initTestCase() {
    // A failure in initTestCase keeps the test functions from running, so without the harness
    // nothing is played.
    QVERIFY2(qEnvironmentVariableIsSet("MORVEK_SINK"), "runs on the sound server harness");
    QVERIFY(registerRealControl(records_));
}

void PlayerStreamTest::mixersListTheTrack_data() {
    QTest::addColumn<QStringList>("tags"); // lame's options
    QTest::addColumn<QString>("mediaName");
    QTest::newRow("titled") << QStringList{"--add-id3v2", "--tt", "Čaj na “Ünïcödé” ♪", "--ta",
                                           "Band"}
                            << QStringLiteral("Čaj na “Ünïcödé” ♪");
    QTest::newRow("no title: the file's name")
        << QStringList{"--add-id3v2", "--ta", "Band"} << QStringLiteral("deftones - change.mp3");
}

void PlayerStreamTest::mixersListTheTrack() {
    QFETCH(QStringList, tags);
    QFETCH(QString, mediaName);
    QTemporaryDir folder;
    QString error;
    // The file bears the default track's name and lies in the player's working folder, so playback
    // starts without a click. Ten seconds of tone give the polling time to catch the stream.
    QVERIFY2(!morvek::fixtures::makeMp3(folder.path(), "deftones - change.mp3", tags,
                                        morvek::fixtures::Tone{10.0, 44100, 2, 440.0, 0.5}, &error)
                  .isEmpty(),
             qPrintable(error));

    QProcess player;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent"));
    player.setProcessEnvironment(env);
    player.setWorkingDirectory(folder.path());
    player.start(qEnvironmentVariable("MORVEK_APP_DIR") + QStringLiteral("/MorvekMP3"), {});
    QVERIFY(player.waitForStarted());
    const QString pid = QString::number(player.processId());

    // The player's own stream, once the server has the track's name for it.
    Properties stream;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        // Both the process id and the name must match: the id excludes other programs' streams,
        // and the name excludes this player's stream while it still has another name.
        for (const Properties& input : sinkInputs())
            if (input.value(QStringLiteral("application.process.id")) == pid &&
                input.value(QStringLiteral("media.name")) == mediaName)
                stream = input;
        if (!stream.isEmpty())
            break;
        QTest::qWait(100);
    }
    // The properties are already copied into stream, so the player can end before the checks, and
    // a failed one does not leave it sounding.
    player.kill();
    player.waitForFinished();
    QVERIFY2(!stream.isEmpty(), qPrintable(pid + ": no stream named " + mediaName));
    QCOMPARE(stream.value(QStringLiteral("application.name")), QStringLiteral("Morvek MP3 player"));
    QCOMPARE(stream.value(QStringLiteral("application.icon_name")),
             QStringLiteral("org.morvek.MorvekMP3"));
    QCOMPARE(stream.value(QStringLiteral("media.role")), QStringLiteral("music"));
}

QTEST_GUILESS_MAIN(PlayerStreamTest)
#include "PlayerStreamTest.moc"
