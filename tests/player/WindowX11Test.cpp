#include "platform/toolkit/Font.h"
#include "player/Form1.h"
#include "tests/support/RecordingControl.h"
#include "tests/support/WindowWatch.h"
#include "tests/support/X11Observer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using player::Form1;

class WindowX11Test : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void windowManagerSeesAFixedToolWindow();
    void aMinimiseByTheWindowManagerIsUndone();
    void screenshotShowsTheColours();
    void titleIsExactlyWhatTheMarqueeWrote();

private:
    void showForm(Form1& form);
    QTemporaryDir dir_;
    X11Observer x_;
    std::shared_ptr<RecordingControl::Log> log_ = std::make_shared<RecordingControl::Log>();
};

void WindowX11Test::initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY(x_.ok());
    platform::installApplicationFont();
    QVERIFY(QDir::setCurrent(dir_.path()));
}

void WindowX11Test::showForm(Form1& form) {
    form.load();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Managed once the window manager has put its frame around it.
    const auto w = static_cast<xcb_window_t>(form.windowHandle()->winId());
    QTRY_VERIFY(x_.hasProperty(w, "_NET_FRAME_EXTENTS"));
    QTRY_VERIFY(x_.atomNames(w, "_NET_WM_STATE").contains("_NET_WM_STATE_SKIP_TASKBAR"));
}

void WindowX11Test::windowManagerSeesAFixedToolWindow() {
    Form1 form(recordingFactory(log_));
    form.Timer1.setInterval(0);
    showForm(form);
    const auto w = static_cast<xcb_window_t>(form.windowHandle()->winId());

    QVERIFY(x_.atomNames(w, "_NET_WM_WINDOW_TYPE").contains("_NET_WM_WINDOW_TYPE_UTILITY"));
    const QStringList state = x_.atomNames(w, "_NET_WM_STATE");
    QVERIFY2(state.contains("_NET_WM_STATE_SKIP_TASKBAR"), qPrintable(state.join(' ')));
    QVERIFY2(state.contains("_NET_WM_STATE_ABOVE"), qPrintable(state.join(' ')));

    // The window manager may still list its own actions (openbox keeps
    // minimise and shade), but never resizing or maximising a fixed window.
    const QStringList actions = x_.atomNames(w, "_NET_WM_ALLOWED_ACTIONS");
    QVERIFY2(actions.contains("_NET_WM_ACTION_MOVE") && actions.contains("_NET_WM_ACTION_CLOSE"),
             qPrintable(actions.join(' ')));
    for (const char* refused : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                                "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_FULLSCREEN"})
        QVERIFY2(!actions.contains(refused), qPrintable(actions.join(' ')));

    QCOMPARE(x_.clientRect(w), QRect(238, 140, 361, 305));

    // The icon as the window manager reads it: a 16 and a 32 pixel image,
    // each its width, its height, then its pixels.
    const std::vector<std::uint32_t> icon = x_.cardinals(w, "_NET_WM_ICON");
    QList<QSize> iconSizes;
    for (std::size_t at = 0; at + 2 <= icon.size();) {
        const QSize size{int(icon[at]), int(icon[at + 1])};
        iconSizes << size;
        at += 2 + std::size_t(size.width()) * std::size_t(size.height());
    }
    QVERIFY2(iconSizes.contains(QSize(16, 16)) && iconSizes.contains(QSize(32, 32)),
             qPrintable(QStringLiteral("%1 values").arg(icon.size())));

    // The roll-up keeps the client's top-left corner on the screen.
    form.Command3_Click();
    QTRY_COMPARE(x_.clientRect(w).height(), form.height());
    QVERIFY(form.height() < 38);
    QCOMPARE(x_.clientRect(w).topLeft(), QPoint(238, 140));
    QVERIFY(qAbs(form.outerHeight() - 570) <= 15);
    form.Command3_Click();
    QTRY_COMPARE(x_.clientRect(w).height(), form.height());
    QCOMPARE(x_.clientRect(w).topLeft(), QPoint(238, 140));
    QVERIFY(qAbs(form.outerHeight() - 4900) <= 15);
}

void WindowX11Test::aMinimiseByTheWindowManagerIsUndone() {
    // What the window manager does is watched on a connection of its own,
    // so an iconic state that lasts a millisecond is still seen.
    WindowWatch watch;
    QVERIFY(watch.ok());
    Form1 form(recordingFactory(log_));
    form.Timer1.setInterval(0);
    showForm(form);
    const auto w = static_cast<xcb_window_t>(form.windowHandle()->winId());
    QTRY_COMPARE(x_.clientRect(w), QRect(238, 140, 361, 305));
    // openbox offers a minimise and carries it out; with no task-bar entry
    // the window would be lost unless it maps itself again.
    QVERIFY(x_.atomNames(w, "_NET_WM_ALLOWED_ACTIONS").contains("_NET_WM_ACTION_MINIMIZE"));
    QTest::qWait(500); // as a user would: a while after the window came up
    const qint64 asked = watch.now();
    QCOMPARE(QProcess::execute("xdotool", {"windowminimize", QString::number(w)}), 0);
    auto iconic = [&] {
        for (const auto& e : watch.events(w))
            if (e.ms >= asked && e.kind == WindowWatch::Kind::WmState && e.state == 3)
                return true;
        return false;
    };
    auto wmState = [&] {
        const auto s = x_.cardinals(w, "WM_STATE");
        return s.empty() ? 0u : s[0];
    };
    QElapsedTimer clock;
    clock.start();
    // The window leaves the iconic state by itself while events are handled.
    while (clock.elapsed() < 2000 && !(iconic() && wmState() == 1 && x_.viewable(w)))
        QTest::qWait(5);
    QVERIFY2(iconic(), "the window manager minimised it");
    QCOMPARE(wmState(), 1u); // NormalState
    QVERIFY(x_.viewable(w));
    QVERIFY(!form.isMinimized());
    QCOMPARE(x_.clientRect(w), QRect(238, 140, 361, 305));
    const QStringList state = x_.atomNames(w, "_NET_WM_STATE");
    QVERIFY2(state.contains("_NET_WM_STATE_ABOVE") &&
                 state.contains("_NET_WM_STATE_SKIP_TASKBAR") &&
                 !state.contains("_NET_WM_STATE_HIDDEN"),
             qPrintable(state.join(' ')));
}

void WindowX11Test::screenshotShowsTheColours() {
    Form1 form(recordingFactory(log_));
    form.Timer1.setInterval(0);
    showForm(form);
    QTest::qWait(300); // let the frame and contents be drawn
    const QImage shot = X11Observer::screenshot(dir_.filePath("shot.png"));
    QVERIFY(!shot.isNull());
    const QPoint client(238, 140);
    auto at = [&](int x, int y) {
        return QColor(shot.pixel(client + QPoint(x, y)));
    };

    QCOMPARE(at(3, 30), QColor(0, 0, 255));      // the window between its controls
    QCOMPARE(at(300, 30), QColor(87, 184, 255)); // Label4
    QCOMPARE(at(300, 46), QColor(13, 143, 240)); // Label2
    QCOMPARE(at(300, 62), QColor(0, 95, 251));   // Label3
    // The logo, at its own size inside the image's border.
    const QImage logo(QStringLiteral(":/artwork/logo.png"));
    QVERIFY(!logo.isNull());
    for (const QPoint p : {QPoint(0, 0), QPoint(145, 47), QPoint(290, 94), QPoint(60, 40)})
        QCOMPARE(at(32 + 2 + p.x(), 200 + 2 + p.y()), QColor(logo.pixel(p)));
}

void WindowX11Test::titleIsExactlyWhatTheMarqueeWrote() {
    Form1 form(recordingFactory(log_));
    form.Timer1.setInterval(0);
    showForm(form);
    const auto w = static_cast<xcb_window_t>(form.windowHandle()->winId());
    // Before the first tick the window manager sees an empty title, not the
    // program's name.
    QCOMPARE(x_.property(w, "_NET_WM_NAME"), QByteArray());
    QCOMPARE(x_.property(w, "WM_NAME"), QByteArray());

    // Between ticks 27 and 46 text A stands whole, in both title properties.
    const QString textA = QString::fromUtf8("«·±÷»Morvek MP3 player«÷±·»");
    auto holding = [&] {
        const int phase = form.HScroll1.value(), count = form.VScroll1.value();
        return (phase == 0 || phase == 1) && count >= 27;
    };
    form.Timer1.setInterval(100);
    QElapsedTimer clock;
    clock.start();
    int samples = 0;
    bool wasHolding = false;
    bool leftHold = false;
    while (clock.elapsed() < 8000 && !leftHold) {
        const bool holdingNow = holding();
        if (holdingNow && wasHolding) { // not just entered: the last write has surely arrived
            xcb_atom_t type = 0;
            QCOMPARE(QString::fromUtf8(x_.property(w, "_NET_WM_NAME")), textA);
            QCOMPARE(QString::fromLatin1(x_.property(w, "WM_NAME", &type)), textA);
            QCOMPARE(type, x_.atom("STRING"));
            ++samples;
        }
        leftHold = wasHolding && !holdingNow;
        wasHolding = holdingNow;
        QTest::qWait(30);
    }
    QVERIFY(leftHold);
    QVERIFY2(samples >= 20, qPrintable(QString::number(samples)));
}

QTEST_MAIN(WindowX11Test)
#include "WindowX11Test.moc"
