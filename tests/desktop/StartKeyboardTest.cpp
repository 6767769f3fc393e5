// The keyboard as `start` leaves it: the real launcher starts the real
// registration tool, whose "RegSvr32" box comes up beside the player's
// window, under the window manager that tests/harness/with-x.sh started
// (MORVEK_WM). The box is answered with a key as a user answers it; nothing
// here clicks, activates or focuses the player. What counts is where the
// X server sends the keys, and which control a screen reader says has them.

#include "tests/support/AccessibilityBus.h"
#include "tests/support/X11Observer.h"

#include <QCoreApplication>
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
    void cleanupTestCase();
    void keysBackOnThePlayerOnceTheBoxIsAnswered_data();
    void keysBackOnThePlayerOnceTheBoxIsAnswered();
    void anotherProgramTheUserTurnedToKeepsTheKeys();
    void keysBackWhenTheBoxComesAfterThePlayer();

private:
    // Runs the real `start`, as a desktop's menu runs it when `startupId`
    // is given, until the box and the player's window are both listed.
    void launch(const QString& startupId = {});
    // The X server's time now, as a desktop stamps a launch.
    std::uint32_t serverTime();
    // The timestamps of the activations asked for `window` so far.
    QList<std::uint32_t> activationsAsked(xcb_window_t window);
    // The box and the player's window of this run, once both are listed.
    bool findWindows();
    // Asked again and again until it answers: each asking waits only a
    // moment for the player to be on the bus, and what it said last goes
    // into describeFocus().
    QString focusedControl() {
        const Run r = run(Python, {ATSPI_PROBE, "--wait", "1", "focused", "MorvekMP3"},
                          bus_.environment(), 5000);
        probeSaid_ = r.status == 0 ? QString() : r.err.trimmed();
        return r.out.trimmed();
    }
    // QTRY counts its tries, not the time they take, and every try here
    // starts a probe: the wait goes by the clock instead.
    bool focusComesTo(const QString& control) {
        return QTest::qWaitFor([&] { return focusedControl() == control; }, 5000);
    }
    QString describeFocus();

    QString wm_ = qEnvironmentVariable("MORVEK_WM", "openbox");
    QString probeSaid_;
    AccessibilityBus bus_;
    std::unique_ptr<QTemporaryDir> home_;
    X11Observer x_;
    xcb_window_t box_ = XCB_WINDOW_NONE, player_ = XCB_WINDOW_NONE;
    QList<QProcess*> others_;
    // A connection of the test's own that hears the requests sent to the
    // window manager, the activations among them.
    xcb_connection_t* requests_ = nullptr;
    xcb_window_t clock_ = XCB_WINDOW_NONE;
    QList<std::pair<xcb_window_t, std::uint32_t>> activations_;
};

void StartKeyboardTest::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "runs on the X server harness");
    QVERIFY(x_.ok());
    QString why;
    QVERIFY2(bus_.start(&why), qPrintable(why));
    requests_ = xcb_connect(nullptr, nullptr);
    QVERIFY(!xcb_connection_has_error(requests_));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(requests_)).data;
    const uint32_t rootMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(requests_, screen->root, XCB_CW_EVENT_MASK, &rootMask);
    clock_ = xcb_generate_id(requests_);
    const uint32_t clockMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(requests_, XCB_COPY_FROM_PARENT, clock_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &clockMask);
    xcb_flush(requests_);
}

void StartKeyboardTest::init() {
    // Records of this run alone, and a folder with no default track.
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
}

void StartKeyboardTest::launch(const QString& startupId) {
    QProcessEnvironment env = bus_.environment();
    env.insert("XDG_DATA_HOME", home_->filePath("data"));
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    if (!startupId.isEmpty())
        env.insert("DESKTOP_STARTUP_ID", startupId);
    QProcess start;
    start.setProcessEnvironment(env);
    start.setWorkingDirectory(home_->path());
    start.setProcessChannelMode(QProcess::ForwardedChannels);
    start.start(qEnvironmentVariable("MORVEK_APP_DIR") + QStringLiteral("/start"), {});
    QVERIFY(start.waitForFinished(15000));
    QCOMPARE(start.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(findWindows(), 10000);
}

std::uint32_t StartKeyboardTest::serverTime() {
    // A property change comes back stamped with the server's time.
    xcb_change_property(requests_, XCB_PROP_MODE_REPLACE, clock_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                        8, 1, "t");
    xcb_flush(requests_);
    for (int i = 0; i < 200; ++i) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(requests_)) {
            std::uint32_t time = 0;
            if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
                time = reinterpret_cast<xcb_property_notify_event_t*>(e)->time;
            std::free(e);
            if (time != 0)
                return time;
        }
        QTest::qWait(10);
    }
    return 0;
}

QList<std::uint32_t> StartKeyboardTest::activationsAsked(xcb_window_t window) {
    const QByteArray name("_NET_ACTIVE_WINDOW");
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        requests_, xcb_intern_atom(requests_, 1, name.size(), name.constData()), nullptr);
    const xcb_atom_t active = atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(atom);
    while (xcb_generic_event_t* e = xcb_poll_for_event(requests_)) {
        if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
            // Sent as an application sends it (source 1), not as a pager.
            if (m->type == active && m->format == 32 && m->data.data32[0] == 1)
                activations_.append({m->window, m->data.data32[1]});
        }
        std::free(e);
    }
    QList<std::uint32_t> times;
    for (const auto& [w, time] : activations_)
        if (w == window)
            times << time;
    return times;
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
    QTRY_VERIFY_WITH_TIMEOUT(x_.clientWhere([](xcb_window_t) { return true; }) == XCB_WINDOW_NONE,
                             5000);
    box_ = player_ = XCB_WINDOW_NONE;
    activations_.clear();
}

void StartKeyboardTest::cleanupTestCase() {
    if (requests_)
        xcb_disconnect(requests_);
}

bool StartKeyboardTest::findWindows() {
    box_ = x_.clientWhere([&](xcb_window_t w) { return x_.property(w, "WM_NAME") == "RegSvr32"; });
    player_ = x_.clientWhere([&](xcb_window_t w) {
        return x_.property(w, "WM_CLASS").split('\0').contains("MorvekMP3");
    });
    return box_ != XCB_WINDOW_NONE && player_ != XCB_WINDOW_NONE;
}

QString StartKeyboardTest::describeFocus() {
    // A screen reader on this display reads the bus the root window names;
    // the player is on the session bus's.
    const Run own = run(QStringLiteral("gdbus"),
                        {"call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                         "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"},
                        bus_.environment(), 5000);
    return QStringLiteral("%1: input focus on the box %2, on the player %3, active window %4; "
                          "accessibility bus named on the display %5, on the session bus %6; "
                          "the screen reader's probe: %7")
        .arg(wm_)
        .arg(x_.hasInputFocus(box_))
        .arg(x_.hasInputFocus(player_))
        .arg(x_.cardinals(x_.root(), "_NET_ACTIVE_WINDOW").empty()
                 ? 0u
                 : x_.cardinals(x_.root(), "_NET_ACTIVE_WINDOW")[0])
        .arg(QString::fromUtf8(x_.property(x_.root(), "AT_SPI_BUS")), own.out.trimmed(),
             probeSaid_.isEmpty() ? QStringLiteral("found the player") : probeSaid_);
}

void StartKeyboardTest::keysBackOnThePlayerOnceTheBoxIsAnswered_data() {
    QTest::addColumn<bool>("fromMenu");
    QTest::newRow("started by hand") << false;
    // A desktop's menu passes the launch's start-up id, stamped with the
    // time of the click that launched it.
    QTest::newRow("started from a menu") << true;
}

void StartKeyboardTest::keysBackOnThePlayerOnceTheBoxIsAnswered() {
    QFETCH(bool, fromMenu);
    const std::uint32_t clicked = fromMenu ? serverTime() : 0;
    QVERIFY(!fromMenu || clicked != 0);
    launch(
        fromMenu
            ? QStringLiteral("menu-%1_TIME%2").arg(QCoreApplication::applicationPid()).arg(clicked)
            : QString());
    // Whichever maps first, the box has the keys while it is up.
    QTRY_VERIFY2_WITH_TIMEOUT(x_.hasInputFocus(box_), qPrintable(describeFocus()), 5000);
    QTest::qWait(300);
    QVERIFY2(x_.hasInputFocus(box_), qPrintable(describeFocus()));

    // Return, typed on the keyboard, reaches the focused window: the box.
    QCOMPARE(run("xdotool", {"key", "Return"}, bus_.environment()).status, 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        x_.clientWhere([&](xcb_window_t w) { return w == box_; }) == XCB_WINDOW_NONE, 5000);
    QTRY_VERIFY2_WITH_TIMEOUT(x_.hasInputFocus(player_), qPrintable(describeFocus()), 5000);
    QVERIFY2(focusComesTo(QStringLiteral("combo_box\tDrive")), qPrintable(describeFocus()));
    // And it stays there.
    QTest::qWait(500);
    QVERIFY2(x_.hasInputFocus(player_), qPrintable(describeFocus()));
    qInfo("%s: after the box, the keys are on the player's drive list", qPrintable(wm_));
}

void StartKeyboardTest::anotherProgramTheUserTurnedToKeepsTheKeys() {
    launch();
    QTRY_VERIFY2_WITH_TIMEOUT(x_.hasInputFocus(box_), qPrintable(describeFocus()), 5000);
    // While the box is up, the user clicks into another program's window.
    auto* other = new QProcess;
    others_ << other;
    other->start("xmessage", {"-geometry", "+700+600", "another program"});
    QVERIFY(other->waitForStarted());
    xcb_window_t window = XCB_WINDOW_NONE;
    QTRY_VERIFY_WITH_TIMEOUT((window = x_.clientWhere([&](xcb_window_t w) {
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
    // As `start` passes a menu's start-up id on to the player.
    const std::uint32_t clicked = serverTime();
    QVERIFY(clicked != 0);
    env.insert(
        "DESKTOP_STARTUP_ID",
        QStringLiteral("menu-%1_TIME%2").arg(QCoreApplication::applicationPid()).arg(clicked));
    player->setProcessEnvironment(env);
    player->setWorkingDirectory(home_->path());
    player->setProcessChannelMode(QProcess::ForwardedChannels);
    player->start(app + QStringLiteral("/MorvekMP3"), {});
    QVERIFY(player->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(
        (player_ = x_.clientWhere([&](xcb_window_t w) {
            return x_.property(w, "WM_CLASS").split('\0').contains("MorvekMP3");
        })) != XCB_WINDOW_NONE,
        10000);
    QTRY_VERIFY2_WITH_TIMEOUT(x_.hasInputFocus(player_), qPrintable(describeFocus()), 5000);
    QVERIFY2(x_.clientWhere([&](xcb_window_t w) {
        return x_.property(w, "WM_NAME") == "RegSvr32";
    }) == XCB_WINDOW_NONE,
             "the box came first after all");
    // It asked for them itself (none of the window managers gives a window
    // shown without activation the keys), stamped with the launch's time.
    const QList<std::uint32_t> asked = activationsAsked(player_);
    QVERIFY2(!asked.isEmpty(), qPrintable(wm_ + QStringLiteral(": no activation asked for")));
    QCOMPARE(asked.front(), clicked);

    QTRY_VERIFY_WITH_TIMEOUT(findWindows(), 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(x_.hasInputFocus(box_), qPrintable(describeFocus()), 5000);
    QCOMPARE(run("xdotool", {"key", "Return"}, bus_.environment()).status, 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        x_.clientWhere([&](xcb_window_t w) { return w == box_; }) == XCB_WINDOW_NONE, 5000);
    QTRY_VERIFY2_WITH_TIMEOUT(x_.hasInputFocus(player_), qPrintable(describeFocus()), 5000);
    QVERIFY2(focusComesTo(QStringLiteral("combo_box\tDrive")), qPrintable(describeFocus()));
}

QTEST_GUILESS_MAIN(StartKeyboardTest)
#include "StartKeyboardTest.moc"
