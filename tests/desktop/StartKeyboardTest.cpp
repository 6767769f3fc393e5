// The keyboard as `start` leaves it: the real launcher starts the real
// registration tool, whose "RegSvr32" box comes up beside the player's
// window, under the window manager that tests/harness/with-x.sh started
// (MORVEK_WM). The box is answered with a key as a user answers it; nothing
// here clicks, activates or focuses the player. What counts is where the
// X server sends the keys, and which control a screen reader says has them.

#include "tests/support/AccessibilityBus.h"
#include "tests/support/X11Observer.h"

#include <QTemporaryDir>
#include <QTest>
#include <signal.h>

using morvek::a11y::AccessibilityBus;
using morvek::a11y::Python;
using morvek::a11y::Run;
using morvek::a11y::run;
using morvek::a11y::stop;

class StartKeyboardTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void keysBackOnThePlayerOnceTheBoxIsAnswered();
    void anotherProgramTheUserTurnedToKeepsTheKeys();
    void keysBackWhenTheBoxComesAfterThePlayer();

private:
    // The box and the player's window of this run, once both are listed.
    bool findWindows();
    xcb_window_t clientWhere(const std::function<bool(xcb_window_t)>& test);
    QString focusedControl() {
        return run(Python, {ATSPI_PROBE, "focused", "MorvekMP3"}, bus_.environment()).out.trimmed();
    }
    QString describeFocus();

    QString wm_ = qEnvironmentVariable("MORVEK_WM", "openbox");
    AccessibilityBus bus_;
    std::unique_ptr<QTemporaryDir> home_;
    X11Observer x_;
    xcb_window_t box_ = XCB_WINDOW_NONE, player_ = XCB_WINDOW_NONE;
    QList<QProcess*> others_;
};

void StartKeyboardTest::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "runs on the X server harness");
    QVERIFY(x_.ok());
    QString why;
    QVERIFY2(bus_.start(&why), qPrintable(why));
}

void StartKeyboardTest::init() {
    if (QByteArray(QTest::currentTestFunction()) == "keysBackWhenTheBoxComesAfterThePlayer")
        return; // starts its programs itself
    // Records of this run alone, and a folder with no default track.
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    QProcessEnvironment env = bus_.environment();
    env.insert("XDG_DATA_HOME", home_->filePath("data"));
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QProcess start;
    start.setProcessEnvironment(env);
    start.setWorkingDirectory(home_->path());
    start.setProcessChannelMode(QProcess::ForwardedChannels);
    start.start(qEnvironmentVariable("MORVEK_APP_DIR") + QStringLiteral("/start"), {});
    QVERIFY(start.waitForFinished(15000));
    QCOMPARE(start.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(findWindows(), 10000);
}

void StartKeyboardTest::cleanup() {
    // The launcher has ended; the programs it started go by their own ids.
    for (xcb_window_t w : {box_, player_}) {
        const auto pid =
            w != XCB_WINDOW_NONE ? x_.cardinals(w, "_NET_WM_PID") : std::vector<std::uint32_t>{};
        if (!pid.empty() && pid[0] > 1)
            ::kill(static_cast<pid_t>(pid[0]), SIGTERM);
    }
    for (QProcess* p : others_) {
        stop(*p);
        delete p;
    }
    others_.clear();
    QTRY_VERIFY_WITH_TIMEOUT(clientWhere([](xcb_window_t) { return true; }) == XCB_WINDOW_NONE,
                             5000);
    box_ = player_ = XCB_WINDOW_NONE;
}

xcb_window_t StartKeyboardTest::clientWhere(const std::function<bool(xcb_window_t)>& test) {
    for (std::uint32_t w : x_.cardinals(x_.root(), "_NET_CLIENT_LIST"))
        if (test(w))
            return w;
    return XCB_WINDOW_NONE;
}

bool StartKeyboardTest::findWindows() {
    box_ = clientWhere([&](xcb_window_t w) { return x_.property(w, "WM_NAME") == "RegSvr32"; });
    player_ = clientWhere([&](xcb_window_t w) {
        return x_.property(w, "WM_CLASS").split('\0').contains("MorvekMP3");
    });
    return box_ != XCB_WINDOW_NONE && player_ != XCB_WINDOW_NONE;
}

QString StartKeyboardTest::describeFocus() {
    return QStringLiteral("%1: input focus on the box %2, on the player %3, active window %4")
        .arg(wm_)
        .arg(x_.hasInputFocus(box_))
        .arg(x_.hasInputFocus(player_))
        .arg(x_.cardinals(x_.root(), "_NET_ACTIVE_WINDOW").empty()
                 ? 0u
                 : x_.cardinals(x_.root(), "_NET_ACTIVE_WINDOW")[0]);
}

void StartKeyboardTest::keysBackOnThePlayerOnceTheBoxIsAnswered() {
    // Whichever maps first, the box has the keys while it is up.
    QTRY_VERIFY2_WITH_TIMEOUT(x_.hasInputFocus(box_), qPrintable(describeFocus()), 5000);
    QTest::qWait(300);
    QVERIFY2(x_.hasInputFocus(box_), qPrintable(describeFocus()));

    // Return, typed on the keyboard, reaches the focused window: the box.
    QCOMPARE(run("xdotool", {"key", "Return"}, bus_.environment()).status, 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        clientWhere([&](xcb_window_t w) { return w == box_; }) == XCB_WINDOW_NONE, 5000);
    QTRY_VERIFY2_WITH_TIMEOUT(x_.hasInputFocus(player_), qPrintable(describeFocus()), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(focusedControl(), QStringLiteral("combo_box\tDrive"), 5000);
    // And it stays there.
    QTest::qWait(500);
    QVERIFY2(x_.hasInputFocus(player_), qPrintable(describeFocus()));
    qInfo("%s: after the box, the keys are on the player's drive list", qPrintable(wm_));
}

void StartKeyboardTest::anotherProgramTheUserTurnedToKeepsTheKeys() {
    QTRY_VERIFY2_WITH_TIMEOUT(x_.hasInputFocus(box_), qPrintable(describeFocus()), 5000);
    // While the box is up, the user clicks into another program's window.
    auto* other = new QProcess;
    others_ << other;
    other->start("xmessage", {"-geometry", "+700+600", "another program"});
    QVERIFY(other->waitForStarted());
    xcb_window_t window = XCB_WINDOW_NONE;
    QTRY_VERIFY_WITH_TIMEOUT((window = clientWhere([&](xcb_window_t w) {
                                  const auto pid = x_.cardinals(w, "_NET_WM_PID");
                                  return x_.property(w, "WM_CLASS").startsWith("xmessage") ||
                                         (!pid.empty() && pid[0] == other->processId());
                              })) != XCB_WINDOW_NONE,
                             5000);
    QTRY_VERIFY_WITH_TIMEOUT(x_.viewable(window), 5000);
    const QRect at = x_.clientRect(window);
    QCOMPARE(run("xdotool",
                 {"mousemove", QString::number(at.center().x()), QString::number(at.center().y()),
                  "click", "1"},
                 bus_.environment())
                 .status,
             0);
    QTRY_VERIFY2_WITH_TIMEOUT(x_.hasInputFocus(window), qPrintable(describeFocus()), 5000);
    // The player does not take the keys back from it.
    QTest::qWait(1500);
    QVERIFY2(x_.hasInputFocus(window), qPrintable(describeFocus()));
}

// The other order, which `start` gives when the tool is slow to show its box:
// the player has the keys first, then the box takes them. The tool runs late
// here by a pause before it; the player is told of it as `start` tells it.
void StartKeyboardTest::keysBackWhenTheBoxComesAfterThePlayer() {
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    const QString app = qEnvironmentVariable("MORVEK_APP_DIR");
    QProcessEnvironment env = bus_.environment();
    env.insert("XDG_DATA_HOME", home_->filePath("data"));
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QCOMPARE(
        run(app + QStringLiteral("/regsvr32"), {"/s", app + QStringLiteral("/mp3play.ocx")}, env)
            .status,
        0);
    auto* tool = new QProcess;
    others_ << tool;
    tool->setProcessEnvironment(env);
    tool->setProcessChannelMode(QProcess::ForwardedChannels);
    tool->start("sh",
                {"-c", QStringLiteral("sleep 2; exec '%1/regsvr32' '%1/mp3play.ocx'").arg(app)});
    QVERIFY(tool->waitForStarted());
    auto* player = new QProcess;
    others_ << player;
    env.insert("MORVEK_STARTED_WITH", QString::number(tool->processId()));
    player->setProcessEnvironment(env);
    player->setWorkingDirectory(home_->path());
    player->setProcessChannelMode(QProcess::ForwardedChannels);
    player->start(app + QStringLiteral("/MorvekMP3"), {});
    QVERIFY(player->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(
        (player_ = clientWhere([&](xcb_window_t w) {
             return x_.property(w, "WM_CLASS").split('\0').contains("MorvekMP3");
         })) != XCB_WINDOW_NONE,
        10000);
    QTRY_VERIFY2_WITH_TIMEOUT(x_.hasInputFocus(player_), qPrintable(describeFocus()), 5000);
    QVERIFY2(clientWhere([&](xcb_window_t w) { return x_.property(w, "WM_NAME") == "RegSvr32"; }) ==
                 XCB_WINDOW_NONE,
             "the box came first after all");

    QTRY_VERIFY_WITH_TIMEOUT(findWindows(), 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(x_.hasInputFocus(box_), qPrintable(describeFocus()), 5000);
    QCOMPARE(run("xdotool", {"key", "Return"}, bus_.environment()).status, 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        clientWhere([&](xcb_window_t w) { return w == box_; }) == XCB_WINDOW_NONE, 5000);
    QTRY_VERIFY2_WITH_TIMEOUT(x_.hasInputFocus(player_), qPrintable(describeFocus()), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(focusedControl(), QStringLiteral("combo_box\tDrive"), 5000);
}

QTEST_GUILESS_MAIN(StartKeyboardTest)
#include "StartKeyboardTest.moc"
