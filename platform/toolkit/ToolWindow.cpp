#include "ToolWindow.h"

#include "Colour.h"
#include "X11Window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

ToolWindow::ToolWindow(const Place& clientArea, std::uint32_t background)
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint) {
    QPalette p = palette();
    p.setColor(QPalette::Window, bgr(background));
    setPalette(p);
    setAutoFillBackground(true);
    // Only the client area's place counts here, so the frame grows outwards.
    setGeometry(twipsToPixelsX(clientArea.left), twipsToPixelsY(clientArea.top),
                twipsToPixelsX(clientArea.width), twipsToPixelsY(clientArea.height));
    setFixedSize(size());
    // Mapped, the window asks for the keyboard itself (takeKeyboardIfFree):
    // a window manager that gave it at the map would take it from a box
    // that came up first.
    setAttribute(Qt::WA_ShowWithoutActivating);

    keyboardSettles_.setSingleShot(true);
    keyboardSettles_.setInterval(200);
    connect(&keyboardSettles_, &QTimer::timeout, this, [this] {
        if (!isVisible() || !watchingTheKeyboard() || !keyboardFree())
            return;
        // At first show, stamped with the launch where the desktop told it,
        // so a window manager that prevents focus stealing weighs what the
        // user did since then. After the box of this start the user has
        // answered the box since the launch, and that stamp would be refused
        // (xfwm4 does); no other window holds the keyboard then, so the
        // request goes as of now.
        const bool afterTheBox = afterBox_ || hadKeyboard_;
        x11::requestActivation(this, afterTheBox ? 0 : x11::launchTime());
    });

    // A state set as a property only counts if the window manager reads it
    // before it maps the window; once mapped, the same is asked of it again.
    untilMapped_.setInterval(20);
    connect(&untilMapped_, &QTimer::timeout, this, [this] {
        const bool gaveUp = ++mappedChecks_ > 250;
        if (x11::isMapped(this) || gaveUp) {
            untilMapped_.stop();
            reapplyWindowHints();
            if (!gaveUp) {
                listenForMinimiseOnly();
                x11::watchActiveWindow();
                watchTheBoxProgram();
                takeKeyboardIfFree();
            }
        }
    });
}

void ToolWindow::setTitle(const QString& title) {
    title_ = title;
    if (x11::available())
        x11::setTitle(this, title, written_);
    else
        setWindowTitle(title);
    emit titleWritten(title);
}

namespace {

// Outer heights are given as the frame the window was designed with makes
// them: 325 twips of frame and title bar. Window managers draw other frames
// (xfwm4 34 px, mutter 35 px, kwin none), so the same outer height on their
// frame would show another part of the client area; taken against that
// frame, a height shows the same rows everywhere.
constexpr double DesignedFrameTwips = 325;
// The design's places lie on a grid of 15 twips (a pixel at 96 dpi). A client
// edge between two grid lines shows the row it reaches into whole.
constexpr double DesignGridTwips = 15;

} // namespace

double ToolWindow::outerHeight() const {
    return pixelsToTwipsY(height()) + DesignedFrameTwips;
}

void ToolWindow::setOuterHeight(double twips) {
    const double clientTwips =
        std::ceil(std::max(0.0, twips - DesignedFrameTwips) / DesignGridTwips) * DesignGridTwips;
    const int client = std::max(1, twipsToPixelsY(clientTwips));
    // A fixed window is resized by moving both limits; its top-left corner and
    // width stay where they are.
    setFixedSize(width(), client);
}

void ToolWindow::reapplyWindowHints() {
    takeOverStackingFlags();
    x11::setMoveAndCloseOnly(this);
    x11::setNetWmState(this, x11::State::SkipTaskbar, true);
    x11::setTitle(this, title_, written_);
}

void ToolWindow::takeOverStackingFlags() {
    // Qt makes a new X window at the map when the stacking band of a hidden
    // one changed since it was made, and fills that window's empty title with
    // the program's name right before mapping it. Made afresh here, while
    // still hidden, the window is mapped as it is, with the title written
    // below.
    constexpr Qt::WindowFlags stacking = Qt::WindowStaysOnTopHint | Qt::WindowStaysOnBottomHint;
    if (!x11::available() || isVisible() || !windowHandle())
        return;
    const Qt::WindowFlags native = windowHandle()->flags() & stacking;
    if (native == (windowFlags() & stacking))
        return;
    overrideWindowFlags((windowFlags() & ~stacking) | native);
    destroy();
    create();
}

void ToolWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The native window exists but is not mapped yet: these go in as
    // properties. Once mapped, the same is asked of the window manager.
    reapplyWindowHints();
    if (x11::available()) {
        mappedChecks_ = 0;
        untilMapped_.start();
    }
}

void ToolWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        hadKeyboard_ = true;
        if (x11::hasInputFocus(this))
            afterBox_ = false;
    }
    if (event->type() != QEvent::WindowStateChange || !(windowState() & Qt::WindowMinimized))
        return;
    // Asking to leave the minimised state maps the window again, which the
    // window manager takes as a request to show it where it was.
    QMetaObject::invokeMethod(
        this, [this] { setWindowState(windowState() & ~Qt::WindowMinimized); },
        Qt::QueuedConnection);
}

bool ToolWindow::watchingTheKeyboard() const {
    // The box's program may end before its box's end is heard of here.
    if (!hadKeyboard_ || afterBox_)
        return true;
    // A box of the program started with this one may still come up and take
    // the keyboard; while that program lives, it is taken back after it.
    const std::int64_t pid = x11::startedWith();
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

void ToolWindow::watchTheBoxProgram() {
    const std::int64_t pid = x11::startedWith();
    if (pid <= 0 || boxProgramEnds_)
        return;
    // The end of the box's program is heard of even when its box's end is
    // not: this window may hear of the box only after it has gone, or not at
    // all, and may then still hold the keyboard in its memory as lost.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0)
        return;
    boxProgramEnds_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(boxProgramEnds_, &QSocketNotifier::activated, this, [this, fd] {
        boxProgramEnds_->setEnabled(false);
        ::close(fd);
        if (!x11::hasInputFocus(this)) {
            afterBox_ = true;
            takeKeyboardIfFree();
        }
    });
}

void ToolWindow::takeKeyboardIfFree() {
    if (!isVisible() || !watchingTheKeyboard())
        return;
    if (keyboardFree()) {
        // A window manager that moves the keyboard from one window to
        // another names no active window for a moment in between (openbox
        // does); only a keyboard still free a little later is taken.
        if (!keyboardSettles_.isActive())
            keyboardSettles_.start();
    }
}

bool ToolWindow::keyboardFree() {
    if (x11::hasInputFocus(this))
        return false;
    const std::uint32_t self = static_cast<std::uint32_t>(windowHandle()->winId());
    const std::uint32_t active = x11::activeWindow();
    // Named, but without the keys: the name is left over from a window
    // before this one that had the same id (a new client gets the ids of one
    // that has gone).
    if (active == self)
        return true;
    // A window manager may go on naming a window that has gone as the active
    // one (openbox does): no one holds the keyboard then.
    const x11::Presence presence = active != 0 ? x11::presenceOf(active) : x11::Presence::Gone;
    if (presence != x11::Presence::Gone) {
        const bool ours = active == companionWindow_ ||
                          (x11::startedWith() > 0 && x11::processOf(active) == x11::startedWith());
        // Whatever the user turned to keeps the keyboard.
        if (!ours) {
            afterBox_ = false;
            return false;
        }
        if (presence == x11::Presence::Shown) {
            // The box of this start has it: the user answers it first, and
            // its end is heard of even where the active window stays named.
            if (companionWindow_ != active) {
                companionWindow_ = active;
                x11::watchForGone(active);
            }
            return false;
        }
    }
    return true;
}

void ToolWindow::listenForMinimiseOnly() {
    // Qt learns the frame's size from a property event; let it arrive first.
    frameGeometry();
    unmapWatch_ = x11::stopListeningToProperties(this);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

void ToolWindow::undoMinimise() {
    if (isVisible() && x11::isIconic(this))
        x11::mapAgain(this);
}

bool ToolWindow::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !isVisible())
        return false;
    if (x11::isActiveWindowChange(message)) {
        takeKeyboardIfFree();
        return false;
    }
    if (companionWindow_ != 0 && x11::isGoneOf(message, companionWindow_)) {
        companionWindow_ = 0;
        afterBox_ = true;
        takeKeyboardIfFree();
        return false;
    }
    if (!x11::isUnmapOf(message, unmapWatch_))
        return false;
    // A window manager may unmap first and mark the window iconic after;
    // another desktop's windows are unmapped too, but never iconic.
    undoMinimise();
    for (int delay : {50, 250})
        QTimer::singleShot(delay, this, [this] { undoMinimise(); });
    return false;
}

void ToolWindow::closeEvent(QCloseEvent* event) {
    // Qt does not end the program when its last tool window closes.
    event->accept();
    QCoreApplication::quit();
}

} // namespace platform
