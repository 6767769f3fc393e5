// Real sound: the engine plays into the private PulseAudio server of
// tests/harness/with-pulse.sh, and the null sink's monitor is recorded with
// parec to hear what came out and when.

#include "mp3play/Mp3Play.h"
#include "tests/control/ControlFixtures.h"
#include "tests/harness/MonitorRecorder.h"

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

    void pauseSilencesAndResumesWithoutLosingTime() {
        MonitorRecorder recorder(epoch_);
        QVERIFY(recorder.start());
        Mp3Play player;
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
        // tenth of a second here, so the margin is less than that.
        qInfo("heard %.2f s of a 3 s tone", recorder.toneSeconds());
        QVERIFY2(std::abs(recorder.toneSeconds() - 3.0) <= 0.06,
                 qPrintable(QStringLiteral("heard %1 s").arg(recorder.toneSeconds())));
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
        player.stop();
        recorder.stop();
        const double settled = switched + SilenceWithin + CaptureAllowance;
        QVERIFY2(recorder.toneWindowsAfter(settled, 14, 24) > 50, "the new track is heard");
        QCOMPARE(recorder.toneWindowsAfter(settled, 0, 12), 0);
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
