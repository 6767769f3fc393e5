// Where the "RegSvr32" box shows against the player's window when `start`
// starts both, as a user starts it, under the window manager, screen size
// and dpi that tests/harness/with-x.sh set up (MORVEK_WM, MORVEK_SCREEN,
// MORVEK_DPI). The player stays above other windows at its fixed place; the
// box waits for the user's answer, so the user must be able to read it: it
// is either clear of the player or stacked above it. What counts is what the
// X server holds: the frames the window manager drew and their stacking.

#include "tests/support/X11Observer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <signal.h>

class BoxPlaceTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "runs on the X server harness");
        QVERIFY(x_.ok());
    }
    void cleanup();
    void boxIsReadableOverThePlayer();

private:
    // Both framed and on the screen.
    bool bothShown() {
        box_ =
            x_.clientWhere([&](xcb_window_t w) { return x_.property(w, "WM_NAME") == "RegSvr32"; });
        player_ = x_.clientWhere([&](xcb_window_t w) {
            return x_.property(w, "WM_CLASS").split('\0').contains("MorvekMP3");
        });
        return box_ != XCB_WINDOW_NONE && player_ != XCB_WINDOW_NONE && x_.viewable(box_) &&
               x_.viewable(player_) && x_.hasProperty(box_, "_NET_FRAME_EXTENTS") &&
               x_.hasProperty(player_, "_NET_FRAME_EXTENTS");
    }
    // Empty when the user can read the box whole; else what hides it.
    QString whatHidesTheBox() {
        const QRect box = x_.frameRect(box_), player = x_.frameRect(player_);
        const int boxAt = x_.stackingIndex(box_), playerAt = x_.stackingIndex(player_);
        if (!box.intersects(player) || (boxAt >= 0 && boxAt > playerAt))
            return {};
        auto text = [](const QRect& r) {
            return QStringLiteral("%1x%2 at %3,%4")
                .arg(r.width())
                .arg(r.height())
                .arg(r.x())
                .arg(r.y());
        };
        return QStringLiteral("%1 %2 at %3 dpi: the box (%4, stacked %5) is under the player (%6, "
                              "stacked %7)")
            .arg(qEnvironmentVariable("MORVEK_WM"), qEnvironmentVariable("MORVEK_SCREEN"),
                 qEnvironmentVariableIsEmpty("MORVEK_DPI") ? QStringLiteral("96")
                                                           : qEnvironmentVariable("MORVEK_DPI"),
                 text(box))
            .arg(boxAt)
            .arg(text(player))
            .arg(playerAt);
    }

    X11Observer x_;
    xcb_window_t box_ = XCB_WINDOW_NONE, player_ = XCB_WINDOW_NONE;
};

void BoxPlaceTest::boxIsReadableOverThePlayer() {
    QTemporaryDir home; // the records of this run alone, no default track
    QVERIFY(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    QProcess start;
    start.setProcessEnvironment(env);
    start.setWorkingDirectory(home.path());
    start.setProcessChannelMode(QProcess::ForwardedChannels);
    start.start(qEnvironmentVariable("MORVEK_APP_DIR") + QStringLiteral("/start"), {});
    QVERIFY(start.waitForFinished(15000));
    QCOMPARE(start.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(bothShown(), 10000);

    // Whichever came first, the window manager has had its say once both
    // are up a moment; from then on the box stays readable.
    QTest::qWait(300);
    QElapsedTimer watched;
    watched.start();
    while (watched.elapsed() < 1000) {
        const QString hidden = whatHidesTheBox();
        QVERIFY2(hidden.isEmpty(), qPrintable(hidden));
        QTest::qWait(50);
    }
    qInfo("%s: box %d,%d %dx%d, player %d,%d %dx%d", qPrintable(qEnvironmentVariable("MORVEK_WM")),
          x_.frameRect(box_).x(), x_.frameRect(box_).y(), x_.frameRect(box_).width(),
          x_.frameRect(box_).height(), x_.frameRect(player_).x(), x_.frameRect(player_).y(),
          x_.frameRect(player_).width(), x_.frameRect(player_).height());
}

void BoxPlaceTest::cleanup() {
    // The launcher has ended; the programs it started go by their own ids.
    for (xcb_window_t w : {box_, player_}) {
        const auto pid =
            w != XCB_WINDOW_NONE ? x_.cardinals(w, "_NET_WM_PID") : std::vector<std::uint32_t>{};
        if (!pid.empty() && pid[0] > 1)
            ::kill(static_cast<pid_t>(pid[0]), SIGTERM);
    }
    QTRY_VERIFY_WITH_TIMEOUT(x_.clientWhere([](xcb_window_t) { return true; }) == XCB_WINDOW_NONE,
                             5000);
}

QTEST_GUILESS_MAIN(BoxPlaceTest)
#include "BoxPlaceTest.moc"
