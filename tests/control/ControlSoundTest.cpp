// Real sound: the engine plays into the private PulseAudio server of
// tests/harness/with-pulse.sh, and the null sink's monitor is recorded with
// parec to hear what came out and when.

#include "mp3play/Mp3Play.h"
#include "tests/support/ControlFixtures.h"
#include "tests/support/MonitorRecorder.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cmath>
#include <thread>

using namespace control_tests;
using morvek::sound::Clock;
using morvek::sound::MonitorRecorder;
using morvek::sound::secondsSince;
using mp3play::Mp3Play;

Q_DECLARE_METATYPE(Mp3Play::State)

namespace {

// The recording arrives a little after the sink played it.
constexpr double SilenceWithin = 0.100;
constexpr double CaptureAllowance = 0.050;
// What a pause and resume may lose or repeat: the output that reckons from
// the clock what its device had not played yet misses by some frames (20 ms
// through ALSA here, where the device holds about 120 ms).
constexpr double PauseAllowance = 0.050;
constexpr double AlsaPauseAllowance = 0.100;
// A track is heard this soon after Play, however short it is.
constexpr double StartWithin = 0.050;

// The server the harness started, as the process was given it: a test
// may point the engine elsewhere.
const QByteArray privateServer = qgetenv("PULSE_SERVER");

// What this process holds on the private server, as the server lists it:
// "clients" (its connections) or "sink-inputs" (its streams).
int listedForThisProcess(const QString& kind) {
    QProcess pactl;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), QString::fromLocal8Bit(privateServer));
    pactl.setProcessEnvironment(environment);
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), kind});
    if (!pactl.waitForFinished(5000))
        return -1;
    const QByteArray mine = "application.process.id = \"" +
                            QByteArray::number(QCoreApplication::applicationPid()) + "\"";
    return static_cast<int>(pactl.readAllStandardOutput().count(mine));
}

int connectionsOfThisProcess() {
    return listedForThisProcess(QStringLiteral("clients"));
}

void sleepFor(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace

class ControlSoundTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString low_;  // 3 s of 440 Hz
    QString high_; // 3 s of 880 Hz
    Clock::time_point epoch_ = Clock::now();

    double now() const { return secondsSince(epoch_); }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "run through with-pulse.sh");
        QString error;
        low_ = makeMp3(dir_.path(), QStringLiteral("low.mp3"), {}, {}, &error);
        QVERIFY2(!low_.isEmpty(), qPrintable(error));
        Tone high;
        high.hertz = 880;
        high_ = makeMp3(dir_.path(), QStringLiteral("high.mp3"), {}, high, &error);
        QVERIFY2(!high_.isEmpty(), qPrintable(error));
    }

    void everyTrackIsHeardSoonAfterPlay_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("seconds");
        Tone shortest;
        shortest.seconds = 0.2;
        Tone other;
        other.seconds = 0.2;
        other.rate = 48000;
        other.channels = 1;
        QString error;
        const QString a = makeMp3(dir_.path(), QStringLiteral("short.mp3"), {}, shortest, &error);
        const QString b = makeMp3(dir_.path(), QStringLiteral("short-48k-mono.mp3"),
                                  {QStringLiteral("-m"), QStringLiteral("m")}, other, &error);
        QVERIFY2(!a.isEmpty() && !b.isEmpty(), qPrintable(error));
        QTest::newRow("0.2 s") << a << 0.2;
        // A format of its own: the stream on the server is made anew.
        QTest::newRow("0.2 s, 48 kHz mono") << b << 0.2;
        QTest::newRow("3 s") << low_ << 3.0;
    }

    // Shorter than what the server waits for before it starts a stream, a
    // track must still start at once, and be heard whole.
    void everyTrackIsHeardSoonAfterPlay() {
        QFETCH(QString, file);
        QFETCH(double, seconds);
        MonitorRecorder recorder(epoch_);
        QVERIFY(recorder.start());
        Mp3Play player;
        sleepFor(0.3); // connected, as the player is by the time it plays
        QCOMPARE(player.openFile(bytes(file)), mp3play::status::Ok);
        const double played = now();
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.firstToneAfter(played) > 0, 3000);
        const double delay = recorder.firstToneAfter(played) - played;
        qInfo("heard %.0f ms after Play", delay * 1000);
        QVERIFY2(delay <= StartWithin + CaptureAllowance,
                 qPrintable(QStringLiteral("heard %1 ms after Play").arg(delay * 1000)));
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, 8000);
        sleepFor(0.2);
        recorder.stop();
        QVERIFY2(std::abs(recorder.toneSeconds() - seconds) <= 0.06,
                 qPrintable(QStringLiteral("heard %1 s").arg(recorder.toneSeconds())));
    }

    void oneConnectionToTheServer_data() {
        QTest::addColumn<QString>("drivers");
        QTest::newRow("the default list") << QString::fromStdString(Mp3Play::Options{}.drivers);
        // ALSA's default device here is the server too, through the pulse
        // plugin: played there, the track would open a second connection.
        QTest::newRow("pulse listed last") << QStringLiteral("alsa,pulse");
    }

    // Tracks of different formats, stopped, replayed and paused, all go
    // through the one connection the engine opens when it is made, with the
    // sound server tried first wherever it stands in the list.
    void oneConnectionToTheServer() {
        QFETCH(QString, drivers);
        MonitorRecorder recorder(epoch_);
        QVERIFY(recorder.start());
        QTRY_COMPARE_WITH_TIMEOUT(connectionsOfThisProcess(), 0, 2000);
        Mp3Play player(Mp3Play::Options{drivers.toStdString()});
        QTRY_COMPARE_WITH_TIMEOUT(connectionsOfThisProcess(), 1, 2000);
        for (const QString& file : {low_, high_, low_}) {
            QCOMPARE(player.openFile(bytes(file)), mp3play::status::Ok);
            const double played = now();
            player.play();
            QTRY_VERIFY_WITH_TIMEOUT(recorder.firstToneAfter(played) > 0, 3000);
            player.pause();
            player.pause();
            player.stop();
            player.play();
            sleepFor(0.2);
            QCOMPARE(connectionsOfThisProcess(), 1);
            player.stop();
            player.closeFile();
        }
    }

    void pauseSilencesAndResumesWithoutLosingTime_data() {
        QTest::addColumn<QString>("drivers");
        QTest::newRow("the server") << QString::fromStdString(Mp3Play::Options{}.drivers);
        // libout123 to ALSA, whose device here is the private server through
        // its pulse plugin: the device tells nothing of what it has played,
        // so what a pause lost is reckoned from the clock.
        QTest::newRow("ALSA") << QStringLiteral("alsa");
    }

    void pauseSilencesAndResumesWithoutLosingTime() {
        QFETCH(QString, drivers);
        const QString alsa = dir_.filePath(QStringLiteral("asound.conf"));
        QVERIFY(writeBytes(alsa, "pcm.!default { type pulse server \"" + privateServer +
                                     "\" }\nctl.!default { type pulse server \"" + privateServer +
                                     "\" }\n"));
        qputenv("ALSA_CONFIG_PATH", QFile::encodeName(alsa));
        const auto restore = qScopeGuard([] { qunsetenv("ALSA_CONFIG_PATH"); });
        Mp3Play player(Mp3Play::Options{drivers.toStdString()});
        // What this output gives of the track played through, which a
        // pause and resume may neither lessen nor lengthen.
        double whole = 0;
        {
            MonitorRecorder recorder(epoch_);
            QVERIFY(recorder.start());
            QCOMPARE(player.openFile(bytes(low_)), mp3play::status::Ok);
            player.play();
            QTRY_VERIFY_WITH_TIMEOUT(recorder.lastTone() > 0, 3000);
            QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, 8000);
            sleepFor(0.2);
            recorder.stop();
            whole = recorder.toneSeconds();
        }
        MonitorRecorder recorder(epoch_);
        QVERIFY(recorder.start());
        QCOMPARE(player.openFile(bytes(low_)), mp3play::status::Ok);
        const double played = now();
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.firstToneAfter(played) > 0, 3000);
        qInfo("first tone %.0f ms after Play", (recorder.firstToneAfter(played) - played) * 1000);

        sleepFor(0.8);
        const double paused = now();
        player.pause();
        QCOMPARE(player.state(), Mp3Play::State::Paused);
        sleepFor(0.7);
        const double lastHeard = recorder.lastTone();
        qInfo("tone ended %.0f ms after Pause", (lastHeard - paused) * 1000);
        QVERIFY2(
            lastHeard - paused <= SilenceWithin + CaptureAllowance,
            qPrintable(QStringLiteral("tone %1 ms after Pause").arg((lastHeard - paused) * 1000)));
        QCOMPARE(recorder.firstToneAfter(paused + SilenceWithin + CaptureAllowance), -1.0);

        const double resumed = now();
        player.pause();
        QCOMPARE(player.state(), Mp3Play::State::Playing);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.firstToneAfter(resumed) > 0, 3000);
        qInfo("tone back %.0f ms after the second Pause",
              (recorder.firstToneAfter(resumed) - resumed) * 1000);

        // It plays on to its end and stops by itself...
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, 8000);
        sleepFor(0.2);
        recorder.stop();
        // ...and all of the 3 s were heard: the pause lost nothing, and the
        // end was not cut. What the device held when paused is about a
        // tenth of a second here, so the margin is less than that. Through
        // ALSA the end of a track comes out some 40 ms short, paused or not:
        // there the track played through is the measure.
        qInfo("heard %.2f s of a 3 s tone, %.2f s played through", recorder.toneSeconds(), whole);
        if (drivers != QLatin1String("alsa"))
            QVERIFY2(std::abs(recorder.toneSeconds() - 3.0) <= 0.06,
                     qPrintable(QStringLiteral("heard %1 s").arg(recorder.toneSeconds())));
        // Nor did the pause and resume lose or repeat more than a few
        // frames of what the output gives of the track played through.
        // Through ALSA the output guesses from its clock what its device (some
        // 120 ms) had not played yet, and a loaded machine moves that guess by
        // tens of milliseconds (80 ms seen): it is held to most of the
        // device, where a pause that rewinds nothing loses all of it.
        const double allowance =
            drivers == QLatin1String("alsa") ? AlsaPauseAllowance : PauseAllowance;
        QVERIFY2(std::abs(recorder.toneSeconds() - whole) <= allowance,
                 qPrintable(QStringLiteral("heard %1 s, %2 s played through")
                                .arg(recorder.toneSeconds())
                                .arg(whole)));
    }

    void aFormatChangeInTheTrackIsHeardWhole_data() {
        QTest::addColumn<QStringList>("lameOptions");
        QTest::newRow("two lame files, each with its header") << QStringList();
        QTest::newRow("no headers") << QStringList{QStringLiteral("-t")};
    }

    // Two files made one: 44.1 kHz stereo at 440 Hz, then 48 kHz mono at
    // 880 Hz. The output plays out the first part, is begun anew in the
    // second's format, and plays that: both heard whole, in their order.
    void aFormatChangeInTheTrackIsHeardWhole() {
        QFETCH(QStringList, lameOptions);
        Tone first;
        first.seconds = 1.0;
        Tone second;
        second.seconds = 1.0;
        second.rate = 48000;
        second.channels = 1;
        second.hertz = 880;
        QString error;
        const QString a =
            makeMp3(dir_.path(), QStringLiteral("part-a.mp3"), lameOptions, first, &error);
        const QString b = makeMp3(
            dir_.path(), QStringLiteral("part-b.mp3"),
            lameOptions + QStringList{QStringLiteral("-m"), QStringLiteral("m")}, second, &error);
        QVERIFY2(!a.isEmpty() && !b.isEmpty(), qPrintable(error));
        const QString joined = dir_.filePath(QStringLiteral("format-change.mp3"));
        QVERIFY(writeBytes(joined, readBytes(a) + readBytes(b)));

        MonitorRecorder recorder(epoch_);
        QVERIFY(recorder.start());
        Mp3Play player;
        QCOMPARE(player.openFile(bytes(joined)), mp3play::status::Ok);
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, 8000);
        sleepFor(0.2);
        recorder.stop();
        const double low = recorder.toneWindowsAfter(0, 6, 12) * 0.01;
        const double high = recorder.toneWindowsAfter(0, 14, 24) * 0.01;
        qInfo("heard %.2f s in all: %.2f s at 440 Hz, %.2f s at 880 Hz", recorder.toneSeconds(),
              low, high);
        QVERIFY2(std::abs(low - 1.0) <= 0.06,
                 qPrintable(QStringLiteral("%1 s at 440 Hz").arg(low)));
        QVERIFY2(std::abs(high - 1.0) <= 0.06,
                 qPrintable(QStringLiteral("%1 s at 880 Hz").arg(high)));
        QVERIFY2(recorder.lastTone(6, 12) < recorder.lastTone(14, 24), "the parts in their order");
    }

    void stopSilencesAtOnceAndPlayStartsOver() {
        MonitorRecorder recorder(epoch_);
        QVERIFY(recorder.start());
        Mp3Play player;
        QCOMPARE(player.openFile(bytes(low_)), mp3play::status::Ok);
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.lastTone() > 0, 3000);
        sleepFor(0.5);
        const double stopped = now();
        player.stop();
        QCOMPARE(player.state(), Mp3Play::State::Open);
        sleepFor(0.6);
        const double lastHeard = recorder.lastTone();
        qInfo("tone ended %.0f ms after Stop", (lastHeard - stopped) * 1000);
        QVERIFY2(
            lastHeard - stopped <= SilenceWithin + CaptureAllowance,
            qPrintable(QStringLiteral("tone %1 ms after Stop").arg((lastHeard - stopped) * 1000)));

        // The next Play starts from the beginning: the whole track is heard.
        const double replayed = now();
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, 8000);
        sleepFor(0.2);
        recorder.stop();
        int after = 0;
        for (const auto& w : recorder.windows())
            after += (w.tone && w.arrival > replayed) ? 1 : 0;
        QVERIFY2(std::abs(after * 0.01 - 3.0) <= 0.15,
                 qPrintable(QStringLiteral("heard %1 s after the second Play").arg(after * 0.01)));
    }

    void openingWhilePlayingReplacesTheTrack() {
        MonitorRecorder recorder(epoch_);
        QVERIFY(recorder.start());
        Mp3Play player;
        QCOMPARE(player.openFile(bytes(low_)), mp3play::status::Ok);
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.lastTone() > 0, 3000);
        sleepFor(0.5);
        const double switched = now();
        QCOMPARE(player.openFile(bytes(high_)), mp3play::status::Ok);
        player.play();
        sleepFor(1.0);
        // The recording ends while the new track still plays: the window in
        // which a Stop cuts it holds less of the tone, so fewer crossings,
        // and would pass for the old track.
        recorder.stop();
        player.stop();
        const double settled = switched + SilenceWithin + CaptureAllowance;
        QVERIFY2(recorder.toneWindowsAfter(settled, 14, 24) > 50, "the new track is heard");
        const double lastOld = recorder.lastTone(0, 12);
        qInfo("old track last heard %.0f ms after OpenFile", (lastOld - switched) * 1000);
        QCOMPARE(recorder.toneWindowsAfter(settled, 0, 12), 0);
    }

    void withoutSoundOutputPlayReturnsAndNothingPlays_data() {
        QTest::addColumn<QByteArray>("server"); // the engine's; empty: the private one
        QTest::addColumn<QByteArray>("drivers");
        QTest::newRow("no sound server")
            << QByteArray("unix:/nonexistent/morvek-no-server") << QByteArray("pulse,alsa");
        // The server is there, but not among the outputs the engine may
        // try: nothing may stand in for the ones it was given.
        QTest::newRow("ALSA only, no device") << QByteArray() << QByteArray("alsa");
    }

    void withoutSoundOutputPlayReturnsAndNothingPlays() {
        QFETCH(QByteArray, server);
        QFETCH(QByteArray, drivers);
        MonitorRecorder recorder(epoch_);
        QVERIFY(recorder.start());
        // For the engine alone: the recorder and pactl keep the private server.
        const auto restore = qScopeGuard([&] {
            qputenv("PULSE_SERVER", privateServer);
            qunsetenv("ALSA_CONFIG_PATH");
        });
        if (!server.isEmpty())
            qputenv("PULSE_SERVER", server);
        qputenv("ALSA_CONFIG_PATH", "/dev/null");

        Mp3Play player(Mp3Play::Options{drivers.toStdString()});
        QCOMPARE(player.openFile(bytes(low_)), mp3play::status::Ok);
        const double played = now();
        player.play();
        // Half a second in, a stream would be listed and its sound heard.
        sleepFor(0.5);
        QCOMPARE(listedForThisProcess(QStringLiteral("sink-inputs")), 0);
        // The output fails to open on the audio thread; the track ends.
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, 5000);
        player.pause();
        QCOMPARE(player.state(), Mp3Play::State::Open);
        // Everything else still answers; the file stays open.
        QVERIFY(std::abs(player.lengthSeconds() - 3.0) < 0.001);
        player.stop();
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, 5000);
        sleepFor(0.5);
        QCOMPARE(recorder.firstToneAfter(played), -1.0);
        player.closeFile();
        QCOMPARE(player.state(), Mp3Play::State::Idle);
    }

    void aServerThatComesLaterIsUsedByTheNextPlay() {
        MonitorRecorder recorder(epoch_);
        QVERIFY(recorder.start());
        // Only the player loses the server; the recorder is connected.
        const QByteArray server = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:/nonexistent/morvek-no-server");
        qputenv("ALSA_CONFIG_PATH", "/dev/null");
        Mp3Play player;
        QCOMPARE(player.openFile(bytes(low_)), mp3play::status::Ok);
        player.play();
        // Nothing to play into: the track ends, nothing is heard.
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, 5000);
        sleepFor(0.5);
        QCOMPARE(recorder.lastTone(), -1.0);

        qputenv("PULSE_SERVER", server);
        const double played = now();
        player.play();
        QCOMPARE(player.state(), Mp3Play::State::Playing);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.firstToneAfter(played) > 0, 3000);
        player.stop();
    }
};

QTEST_GUILESS_MAIN(ControlSoundTest)
#include "ControlSoundTest.moc"
