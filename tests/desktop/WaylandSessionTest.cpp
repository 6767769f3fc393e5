// The player in a Wayland session (tests/desktop/with-wayland.sh: weston, mutter or kwin):
// it runs through XWayland, its window has its size, the tone is heard at a
// real sink, and clicks on its buttons do what they say.

#include "tests/support/MonitorRecorder.h"
#include "tests/support/Mp3Fixtures.h"
#include "tests/support/RealControl.h"
#include "tests/support/X11Observer.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <thread>

using morvek::sound::Clock;
using morvek::sound::MonitorRecorder;

class WaylandSessionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void windowHasItsSize();
    void buttonsPauseResumeAndStop();
    void cleanupTestCase();

private:
    xcb_window_t findPlayer(xcb_window_t under);
    double now() const { return morvek::sound::secondsSince(epoch_); }
    bool toneWithin(double seconds);
    bool silentWithin(double seconds);
    bool click(int x, int y);

    QTemporaryDir records_, music_;
    Clock::time_point epoch_ = Clock::now();
    std::unique_ptr<MonitorRecorder> recorder_;
    QProcess player_;
    std::unique_ptr<X11Observer> x_;
    xcb_window_t client_ = XCB_WINDOW_NONE;
};

// The viewable window that the player's process owns. Weston keeps no
// client list, so the tree is searched.
xcb_window_t WaylandSessionTest::findPlayer(xcb_window_t under) {
    for (xcb_window_t w : x_->children(under)) {
        const auto pid = x_->cardinals(w, "_NET_WM_PID");
        if (!pid.empty() && pid[0] == static_cast<std::uint32_t>(player_.processId()) &&
            x_->viewable(w) && x_->hasProperty(w, "WM_STATE"))
            return w;
        if (const xcb_window_t found = findPlayer(w))
            return found;
    }
    return XCB_WINDOW_NONE;
}

// Whether tone arrives at the sink, from now, within `seconds`.
bool WaylandSessionTest::toneWithin(double seconds) {
    const double from = now();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        if (recorder_->toneWindowsAfter(from, 7, 11) >= 20)
            return true;
        QTest::qWait(20);
    }
    return false;
}

// Whether the sink falls silent, from now, within `seconds` and stays so
// for a second.
bool WaylandSessionTest::silentWithin(double seconds) {
    const double from = now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds + 1.0));
    QTest::qWait(500); // the recording's own delay
    return recorder_->toneWindowsAfter(from + seconds, 0, 1000) == 0;
}

// A click as the user makes it: the pointer moved onto the client area at
// (x, y) and button 1 pressed there, through the X server's input.
bool WaylandSessionTest::click(int x, int y) {
    return QProcess::execute("xdotool", {"mousemove", "--window", QString::number(client_),
                                         QString::number(x), QString::number(y), "click", "1"}) ==
           0;
}

void WaylandSessionTest::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("WAYLAND_DISPLAY"), "runs in a Wayland session");
    QVERIFY2(qEnvironmentVariableIsSet("MORVEK_SINK"), "runs on the sound server harness");
    QVERIFY(registerRealControl(records_));
    QString error;
    const morvek::fixtures::Tone tone{40.0, 44100, 2, 440.0, 0.5};
    QVERIFY2(!morvek::fixtures::makeMp3(music_.path(), "deftones - change.mp3", {}, tone, &error)
                  .isEmpty(),
             qPrintable(error));
    recorder_ = std::make_unique<MonitorRecorder>(epoch_);
    QVERIFY(recorder_->start());

    // As a desktop starts it: no platform named, so the player picks one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    player_.setProcessEnvironment(env);
    player_.setWorkingDirectory(music_.path());
    player_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player_.start(qEnvironmentVariable("MORVEK_APP_DIR") + QStringLiteral("/MorvekMP3"), {});
    QVERIFY(player_.waitForStarted());
    // XWayland starts with its first client.
    QTRY_VERIFY_WITH_TIMEOUT((x_ = std::make_unique<X11Observer>())->ok(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT((client_ = findPlayer(x_->root())) != XCB_WINDOW_NONE, 10000);
}

void WaylandSessionTest::windowHasItsSize() {
    QTRY_COMPARE(x_->clientRect(client_).size(), QSize(361, 305));
    // What else the compositor does with it, for the record: weston places
    // the window itself and knows no "above" state.
    qInfo(
        "%s: client %dx%d at %d,%d; state [%s]; _NET_WM_STATE_ABOVE supported: %s",
        qPrintable(qEnvironmentVariable("MORVEK_COMPOSITOR")), x_->clientRect(client_).width(),
        x_->clientRect(client_).height(), x_->clientRect(client_).x(), x_->clientRect(client_).y(),
        qPrintable(x_->atomNames(client_, "_NET_WM_STATE").join(' ')),
        x_->atomNames(x_->root(), "_NET_SUPPORTED").contains("_NET_WM_STATE_ABOVE") ? "yes" : "no");
}

void WaylandSessionTest::buttonsPauseResumeAndStop() {
    QVERIFY2(toneWithin(5.0), "the default track plays");
    // The buttons' centres: Command1 "||" at 128,0 and Command2 at 160,0,
    // each 33x17 pixels.
    QVERIFY(click(144, 8));
    QVERIFY2(silentWithin(0.5), "paused by Command1");
    QVERIFY(click(144, 8));
    QVERIFY2(toneWithin(3.0), "resumed by Command1");
    QVERIFY(click(176, 8));
    QVERIFY2(silentWithin(0.5), "stopped by Command2");
    QCOMPARE(player_.state(), QProcess::Running);
}

void WaylandSessionTest::cleanupTestCase() {
    if (player_.state() != QProcess::NotRunning) {
        player_.terminate();
        if (!player_.waitForFinished(5000))
            player_.kill();
        player_.waitForFinished(2000);
    }
    if (recorder_)
        recorder_->stop();
}

QTEST_GUILESS_MAIN(WaylandSessionTest)
#include "WaylandSessionTest.moc"
