// The player's window as a window manager treats it: the real program, with
// the real control registered by the real regsvr32, playing into a real sink,
// under the window manager that tests/harness/with-x.sh started (MORVEK_WM).
// Every row reads what the window manager did, over a connection of the
// test's own; the same rows run under every window manager.

#include "tests/support/MonitorRecorder.h"
#include "tests/support/Mp3Fixtures.h"
#include "tests/support/RealControl.h"
#include "tests/support/WindowWatch.h"
#include "tests/support/X11Observer.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <thread>

using morvek::sound::Clock;
using morvek::sound::MonitorRecorder;

namespace {

constexpr std::uint32_t NormalState = 1, IconicState = 3;

// The client area by the resolution the desktop asks for (Xft.dpi).
QRect expectedClient(int dpi) {
    switch (dpi) {
    case 96:
        return {238, 140, 361, 305};
    case 144:
        return {357, 210, 542, 458};
    }
    return {};
}

const QString TextA = QString::fromUtf8("«·±÷»Morvek MP3 player«÷±·»");
const QString TextB = QString::fromUtf8("«·±÷»ßý Rulak«÷±·»");

// A text the marquee writes: empty, or one of its texts typed out from the
// left or wiped away to the right.
bool marqueeText(const QString& t) {
    for (const QString& text : {TextA, TextB})
        if (text.startsWith(t) || text.endsWith(t))
            return true;
    return false;
}

} // namespace

class WindowManagerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void keyboardFocusAtFirstShow();
    void placeAndSize();
    void aboveAndSkipTaskbarWithinThreeSeconds();
    void closeAllowedNoResizeOrMaximise();
    void aMinimiseIsUndoneAndPlayingGoesOn();
    void titleNeverShowsTheProgramName();
    void rollUpShowsTheTopStripThenTheWholeClientArea();
    void aSecondPlayerOpensExactlyWhereTheFirstIs();
    void cleanupTestCase();

private:
    xcb_window_t clientOfPlayer();
    bool playing(double seconds);
    QString describe();

    QString wm_ = qEnvironmentVariable("MORVEK_WM", "openbox");
    int dpi_ = qEnvironmentVariable("MORVEK_DPI", "96").toInt();
    QTemporaryDir records_, music_;
    Clock::time_point epoch_ = Clock::now();
    std::unique_ptr<WindowWatch> watch_;
    std::unique_ptr<MonitorRecorder> recorder_;
    QProcess player_;
    X11Observer x_;
    xcb_window_t client_ = XCB_WINDOW_NONE;
};

xcb_window_t WindowManagerTest::clientOfPlayer() {
    for (std::uint32_t w : x_.cardinals(x_.root(), "_NET_CLIENT_LIST")) {
        const auto pid = x_.cardinals(w, "_NET_WM_PID");
        if (!pid.empty() && pid[0] == static_cast<std::uint32_t>(player_.processId()))
            return w;
    }
    return XCB_WINDOW_NONE;
}

// Whether the tone is heard at the sink through the next `seconds`.
bool WindowManagerTest::playing(double seconds) {
    const double from = morvek::sound::secondsSince(epoch_);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // The recording arrives a little late; allow for it at the end.
    QTest::qWait(300);
    return recorder_->toneWindowsAfter(from, 7, 11) >= int(seconds * 100 * 0.8);
}

QString WindowManagerTest::describe() {
    return wm_ + QStringLiteral(": state ") + x_.atomNames(client_, "_NET_WM_STATE").join(' ') +
           QStringLiteral("; actions ") +
           x_.atomNames(client_, "_NET_WM_ALLOWED_ACTIONS").join(' ');
}

void WindowManagerTest::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("MORVEK_SINK"), "runs on the sound server harness");
    QVERIFY(x_.ok());
    QVERIFY2(expectedClient(dpi_).isValid(), "no expected geometry for this dpi");
    QVERIFY(registerRealControl(records_));
    QString error;
    const morvek::fixtures::Tone tone{40.0, 44100, 2, 440.0, 0.5};
    QVERIFY2(!morvek::fixtures::makeMp3(music_.path(), "deftones - change.mp3", {}, tone, &error)
                  .isEmpty(),
             qPrintable(error));

    recorder_ = std::make_unique<MonitorRecorder>(epoch_);
    QVERIFY(recorder_->start());
    watch_ = std::make_unique<WindowWatch>();
    QVERIFY(watch_->ok());

    player_.setWorkingDirectory(music_.path());
    player_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player_.start(qEnvironmentVariable("MORVEK_APP_DIR") + QStringLiteral("/MorvekMP3"), {});
    QVERIFY(player_.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT((client_ = clientOfPlayer()) != XCB_WINDOW_NONE, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(watch_->firstMapped(client_) >= 0, 5000);
}

void WindowManagerTest::keyboardFocusAtFirstShow() {
    // Nothing here clicks or activates: the keys reach the window only if
    // it took them itself when it first showed.
    QTRY_VERIFY_WITH_TIMEOUT(x_.hasInputFocus(client_), 5000);
    qInfo("%s: input focus on the player's window at first show", qPrintable(wm_));
}

void WindowManagerTest::placeAndSize() {
    QTRY_COMPARE_WITH_TIMEOUT(x_.clientRect(client_), expectedClient(dpi_), 3000);
    // The window manager framed it and says how (kwin_x11 without its
    // decorations draws none, which gives zeros).
    QTRY_VERIFY(x_.hasProperty(client_, "_NET_FRAME_EXTENTS"));
    const auto frame = x_.cardinals(client_, "_NET_FRAME_EXTENTS");
    QCOMPARE(frame.size(), std::size_t(4));
    qInfo("%s: client %dx%d at %d,%d, frame %u, %u, %u, %u", qPrintable(wm_),
          x_.clientRect(client_).width(), x_.clientRect(client_).height(),
          x_.clientRect(client_).x(), x_.clientRect(client_).y(), frame[0], frame[1], frame[2],
          frame[3]);
}

void WindowManagerTest::aboveAndSkipTaskbarWithinThreeSeconds() {
    const qint64 mapped = watch_->firstMapped(client_);
    auto both = [&] {
        const QStringList s = x_.atomNames(client_, "_NET_WM_STATE");
        return s.contains("_NET_WM_STATE_ABOVE") && s.contains("_NET_WM_STATE_SKIP_TASKBAR");
    };
    while (!both() && watch_->now() - mapped < 3000)
        QTest::qWait(20);
    QVERIFY2(both(), qPrintable(describe()));
}

void WindowManagerTest::closeAllowedNoResizeOrMaximise() {
    QTRY_VERIFY(x_.hasProperty(client_, "_NET_WM_ALLOWED_ACTIONS"));
    const QStringList actions = x_.atomNames(client_, "_NET_WM_ALLOWED_ACTIONS");
    QVERIFY2(actions.contains("_NET_WM_ACTION_CLOSE"), qPrintable(describe()));
    for (const char* refused :
         {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
        QVERIFY2(!actions.contains(refused), qPrintable(describe()));
    qInfo("%s", qPrintable(describe()));
}

void WindowManagerTest::aMinimiseIsUndoneAndPlayingGoesOn() {
    QVERIFY2(playing(1.0), "the tone plays before the minimise");
    const QRect before = x_.clientRect(client_);
    const bool offered =
        x_.atomNames(client_, "_NET_WM_ALLOWED_ACTIONS").contains("_NET_WM_ACTION_MINIMIZE");

    // Back as it was: WM_STATE normal, on the screen, and not marked hidden.
    auto normalAndViewable = [&] {
        const auto state = x_.cardinals(client_, "WM_STATE");
        return !state.empty() && state[0] == NormalState && x_.viewable(client_) &&
               !x_.atomNames(client_, "_NET_WM_STATE").contains("_NET_WM_STATE_HIDDEN");
    };
    // When the window manager iconified it (WM_STATE iconic), and when it
    // showed it again after that, or -1.
    auto stateAt = [&](std::uint32_t wanted, qint64 after) {
        for (const auto& e : watch_->events(client_))
            if (e.ms >= after && e.kind == WindowWatch::Kind::WmState && e.state == wanted)
                return e.ms;
        return qint64(-1);
    };
    // A window manager that offers a minimise carries it out; others may
    // too, or refuse. Under load openbox now and then drops a request (it
    // unmaps and maps the window again, normal throughout): the user sees the
    // window stay, and a second request minimises it.
    qint64 asked = -1;
    for (int request = 0; request < 3; ++request) {
        asked = watch_->now();
        QCOMPARE(QProcess::execute("xdotool", {"windowminimize", QString::number(client_)}), 0);
        while (stateAt(IconicState, asked) < 0 && watch_->now() - asked < (offered ? 1500 : 500))
            QTest::qWait(10);
        if (stateAt(IconicState, asked) >= 0 || !offered)
            break;
        QVERIFY2(normalAndViewable(), qPrintable(describe()));
    }
    const qint64 iconic = stateAt(IconicState, asked);
    if (offered)
        QVERIFY2(iconic >= 0, qPrintable(describe()));
    const qint64 from = iconic >= 0 ? iconic : asked;
    while (!normalAndViewable() && watch_->now() - from < 1000)
        QTest::qWait(10);
    QVERIFY2(normalAndViewable(), qPrintable(describe()));
    if (iconic >= 0)
        qInfo("%s: minimise offered %d; iconic for %lld ms", qPrintable(wm_), offered,
              stateAt(NormalState, iconic) - iconic);
    else
        qInfo("%s: minimise offered %d; not iconified", qPrintable(wm_), offered);

    QCOMPARE(x_.clientRect(client_), before);
    const QStringList state = x_.atomNames(client_, "_NET_WM_STATE");
    QVERIFY2(state.contains("_NET_WM_STATE_ABOVE") &&
                 state.contains("_NET_WM_STATE_SKIP_TASKBAR") &&
                 !state.contains("_NET_WM_STATE_HIDDEN"),
             qPrintable(describe()));
    QCOMPARE(player_.state(), QProcess::Running);
    QVERIFY2(playing(1.5), "the tone plays on after the minimise");
}

void WindowManagerTest::titleNeverShowsTheProgramName() {
    QTest::qWait(600); // a few of the marquee's ticks
    const qint64 mapped = watch_->firstMapped(client_);
    // The value each title property held when the window was mapped, then
    // every value after it. At the map the title is still empty, or already
    // the marquee's first characters: its first tick is due 100 ms after
    // the window was made, and a loaded window manager maps later than that.
    QString atMap[2];
    int afterMap = 0;
    for (const auto& e : watch_->events(client_)) {
        if (e.kind != WindowWatch::Kind::NetWmName && e.kind != WindowWatch::Kind::WmName)
            continue;
        const int which = e.kind == WindowWatch::Kind::NetWmName ? 0 : 1;
        const QString text = which == 0 ? QString::fromUtf8(e.value) : QString::fromLatin1(e.value);
        if (e.ms < mapped) {
            atMap[which] = text;
            continue;
        }
        QVERIFY2(marqueeText(text), qPrintable(QStringLiteral("title read \"%1\"").arg(text)));
        ++afterMap;
    }
    for (const QString& text : atMap)
        QVERIFY2(marqueeText(text),
                 qPrintable(QStringLiteral("title at the map \"%1\"").arg(text)));
    QVERIFY2(afterMap >= 4, "the marquee wrote the title");
}

void WindowManagerTest::rollUpShowsTheTopStripThenTheWholeClientArea() {
    // Clicked as a user clicks it: the roll-up button at the client's top
    // right. Rolled up, exactly the strip of the label and the buttons
    // shows; unrolled, the whole client area; the corner and width stay.
    const QRect whole = expectedClient(dpi_);
    const int strip = dpi_ * 255 / 1440 + (dpi_ * 255 % 1440 >= 720 ? 1 : 0);
    const QPoint button(whole.width() - 8 * dpi_ / 96, 8 * dpi_ / 96);
    struct Step {
        const char* state;
        int height;
    };
    for (const Step& step :
         {Step{"rolled up", strip}, Step{"unrolled", whole.height()},
          Step{"rolled up again", strip}, Step{"unrolled again", whole.height()}}) {
        QCOMPARE(QProcess::execute("xdotool", {"mousemove", "--window", QString::number(client_),
                                               QString::number(button.x()),
                                               QString::number(button.y()), "click", "1"}),
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(x_.clientRect(client_).height(), step.height, 3000);
        QCOMPARE(x_.clientRect(client_).topLeft(), whole.topLeft());
        QCOMPARE(x_.clientRect(client_).width(), whole.width());
        const auto state = x_.cardinals(client_, "WM_STATE");
        QVERIFY2(!state.empty() && state[0] == NormalState && x_.viewable(client_),
                 qPrintable(wm_ + QStringLiteral(": gone when ") + step.state));
        if (step.height == strip) // the player plays on meanwhile
            QVERIFY2(playing(0.5), qPrintable(wm_ + QStringLiteral(": silent when ") + step.state));
        qInfo("%s: %s, client height %d", qPrintable(wm_), step.state, step.height);
    }
}

// Every start adds a player, at the one fixed place: the new window covers
// the first exactly or lies exactly under it (kwin and mutter stack a window
// that did not take the keyboard under the one that has it), and the user
// sees one window.
void WindowManagerTest::aSecondPlayerOpensExactlyWhereTheFirstIs() {
    QProcess second;
    second.setWorkingDirectory(music_.path());
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(qEnvironmentVariable("MORVEK_APP_DIR") + QStringLiteral("/MorvekMP3"), {});
    QVERIFY(second.waitForStarted());
    xcb_window_t client = XCB_WINDOW_NONE;
    auto shown = [&] {
        for (std::uint32_t w : x_.cardinals(x_.root(), "_NET_CLIENT_LIST")) {
            const auto pid = x_.cardinals(w, "_NET_WM_PID");
            if (!pid.empty() && pid[0] == static_cast<std::uint32_t>(second.processId()))
                client = w;
        }
        return client != XCB_WINDOW_NONE && x_.viewable(client) &&
               x_.hasProperty(client, "_NET_FRAME_EXTENTS");
    };
    QTRY_VERIFY_WITH_TIMEOUT(shown(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(x_.frameRect(client), x_.frameRect(client_), 3000);
    QCOMPARE(x_.clientRect(client), x_.clientRect(client_));
    qInfo("%s: the second player is stacked %s the first", qPrintable(wm_),
          x_.stackingIndex(client) > x_.stackingIndex(client_) ? "over" : "under");
    second.terminate();
    QVERIFY(second.waitForFinished(5000));
}

void WindowManagerTest::cleanupTestCase() {
    if (player_.state() != QProcess::NotRunning) {
        player_.terminate();
        if (!player_.waitForFinished(5000))
            player_.kill();
        player_.waitForFinished(2000);
    }
    watch_.reset();
    if (recorder_)
        recorder_->stop();
}

QTEST_GUILESS_MAIN(WindowManagerTest)
#include "WindowManagersTest.moc"
