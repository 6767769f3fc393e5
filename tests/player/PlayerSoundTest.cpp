// The player with the real control and a real sound server: what the user
// hears when they browse, start, pause and stop.

#include "player/Form1.h"
#include "tests/support/MonitorRecorder.h"
#include "tests/support/Mp3Fixtures.h"
#include "tests/support/RealControl.h"

#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cmath>
#include <thread>

using morvek::sound::Clock;
using morvek::sound::MonitorRecorder;
using player::Form1;

namespace {

// 440 Hz gives about 9 zero crossings in 10 ms, 1000 Hz about 20.
constexpr int LowMin = 7, LowMax = 11, HighMin = 17, HighMax = 23;
constexpr double SilenceWithin = 0.15; // 100 ms, and the recording's own delay

// Waits without handling events, as a user's idle time looks to the player:
// its timers are not the test's concern here.
void idle(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void select(Form1& form, const QString& name) {
    for (int i = 0; i < form.File1.listCount(); ++i)
        if (form.File1.list(i) == name)
            return form.File1.setListIndex(i);
    QFAIL(qPrintable(name + " is not listed"));
}

} // namespace

class PlayerSoundTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void musicStartsBeforeTheWindowShows();
    void browseStartPauseResumeStop();
    void tagsAndLengthThroughTheRealControl();

private:
    double now() const { return morvek::sound::secondsSince(epoch_); }
    QTemporaryDir records_, music_, empty_;
    Clock::time_point epoch_ = Clock::now();
};

void PlayerSoundTest::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("MORVEK_SINK"), "runs on the sound server harness");
    QVERIFY(registerRealControl(records_));
    using morvek::fixtures::Tone;
    Tone low{2.5, 44100, 2, 440.0, 0.5};
    Tone high{2.5, 44100, 2, 1000.0, 0.5};
    QString error;
    QVERIFY2(!morvek::fixtures::makeMp3(music_.path(), "a low.mp3", {}, low, &error).isEmpty(),
             qPrintable(error));
    QVERIFY2(!morvek::fixtures::makeMp3(music_.path(), "b high.mp3", {}, high, &error).isEmpty(),
             qPrintable(error));
    QVERIFY2(!morvek::fixtures::makeMp3(music_.path(), "deftones - change.mp3", {}, low, &error)
                  .isEmpty(),
             qPrintable(error));
}

void PlayerSoundTest::musicStartsBeforeTheWindowShows() {
    QVERIFY(QDir::setCurrent(music_.path()));
    MonitorRecorder recorder(epoch_);
    QVERIFY(recorder.start());
    Form1 form;
    const double loaded = now();
    form.load();
    QVERIFY(!form.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.firstToneAfter(loaded) > 0, 3000);
    QVERIFY(!form.isVisible());
    QCOMPARE(form.Command2.caption(), QStringLiteral("Stop"));
    QCOMPARE(form.Label2.caption(), QStringLiteral(" by "));
    form.Command2_Click();
    const double stopped = now();
    idle(0.4);
    QVERIFY(recorder.lastTone() - stopped <= SilenceWithin);
}

void PlayerSoundTest::browseStartPauseResumeStop() {
    // Start-up finds no default track here: nothing plays, and the first
    // click of the play button stops that silence.
    QVERIFY(QDir::setCurrent(empty_.path()));
    MonitorRecorder recorder(epoch_);
    QVERIFY(recorder.start());
    Form1 form;
    form.load();
    form.show();
    form.Command2_Click();
    QCOMPARE(form.Command2.caption(), QStringLiteral(">"));

    form.Dir1.setPath(music_.path()); // the file list follows
    QCOMPARE(form.File1.path(), music_.path());
    select(form, "a low.mp3");
    const double started = now();
    QTest::mouseClick(&form.Command2, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.firstToneAfter(started) > 0, 3000);
    idle(0.6);
    QVERIFY(recorder.toneWindowsAfter(started, LowMin, LowMax) > 30);

    QTest::mouseClick(&form.Command1, Qt::LeftButton); // pause
    const double paused = now();
    const double heardBeforePause = recorder.toneSeconds();
    idle(0.6);
    QVERIFY2(recorder.lastTone() - paused <= SilenceWithin,
             qPrintable(QString::number(recorder.lastTone() - paused)));
    QCOMPARE(form.Timer2.interval(), 0);

    QTest::mouseClick(&form.Command1, Qt::LeftButton); // resume
    const double resumed = now();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.firstToneAfter(resumed) > 0, 3000);
    QCOMPARE(form.Timer2.interval(), 1000);
    // It goes on where it stopped: the rest of the 2.5 s, no more, no less.
    QTRY_VERIFY_WITH_TIMEOUT(now() - recorder.lastTone() > 0.3, 5000);
    const double heardAfter = recorder.toneSeconds() - heardBeforePause;
    QVERIFY2(std::abs(heardBeforePause + heardAfter - 2.5) <= 0.15,
             qPrintable(QStringLiteral("%1 s before the pause, %2 s after")
                            .arg(heardBeforePause)
                            .arg(heardAfter)));

    QTest::mouseClick(&form.Command2, Qt::LeftButton); // stop
    QCOMPARE(form.Label4.caption(), QStringLiteral("0 seconds"));
    QCOMPARE(form.Label2.caption(), QStringLiteral("No file"));

    // A second file, and that one only.
    select(form, "b high.mp3");
    const double second = now();
    QTest::mouseClick(&form.Command2, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.firstToneAfter(second) > 0, 3000);
    idle(0.8);
    QTest::mouseClick(&form.Command2, Qt::LeftButton);
    const double stopped = now();
    idle(0.4);
    QVERIFY(recorder.toneWindowsAfter(second, HighMin, HighMax) > 40);
    // Only where the tone begins or ends may a 10 ms window hold so few crossings.
    QVERIFY(recorder.toneWindowsAfter(second, LowMin, LowMax) <= 2);
    QVERIFY(recorder.lastTone() - stopped <= SilenceWithin);
}

void PlayerSoundTest::tagsAndLengthThroughTheRealControl() {
    QTemporaryDir tagged;
    morvek::fixtures::Tone tone{2.5, 44100, 1, 440.0, 0.5};
    QString error;
    QVERIFY2(!morvek::fixtures::makeMp3(tagged.path(), "tagged.mp3",
                                        {"--add-id3v2", "--tt", "Ünïcödé ♪", "--ta", "Дэфтоунс",
                                         "--tl", "白い", "--ty", "2001"},
                                        tone, &error)
                  .isEmpty(),
             qPrintable(error));
    QVERIFY(QDir::setCurrent(empty_.path()));
    Form1 form;
    form.load();
    form.Command2_Click();
    form.Dir1.setPath(tagged.path());
    select(form, "tagged.mp3");
    form.Command2_Click();
    QCOMPARE(form.Label2.caption(), QString::fromUtf8("Ünïcödé ♪ by Дэфтоунс"));
    QCOMPARE(form.Label3.caption(), QString::fromUtf8("From album 白い; 2001"));
    form.Timer2_Timer();
    QCOMPARE(form.Label4.caption(), QStringLiteral(" 1 out of  2 seconds"));
    form.Command2_Click();
    QCOMPARE(form.Label2.caption(), QStringLiteral("No file"));
}

QTEST_MAIN(PlayerSoundTest)
#include "PlayerSoundTest.moc"
