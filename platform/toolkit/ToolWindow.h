#pragma once

#include "Twips.h"
#include "X11Window.h"

#include <QAbstractNativeEventFilter>
#include <QIcon>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>

namespace platform {

// A fixed tool window: thin frame, small title bar with a close button only,
// not resizable, not in the task bar, and never minimised: with no task-bar
// entry a minimised window would be lost, so where a window manager still
// offers a minimise the window maps itself again at once. Its title is
// exactly what was written last, the empty text included.
class ToolWindow : public QWidget, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    ToolWindow(const Place& clientArea, std::uint32_t background);

    QString title() const { return title_; }
    void setTitle(const QString& title);

    // Frame and title bar included, as the frame the window was designed
    // with gives them, whatever frame the window manager draws.
    double outerHeight() const;
    void setOuterHeight(double twips);

    // Says the window's kind to the window manager again, after something
    // (such as a change of stacking) made Qt rewrite its hints.
    void reapplyWindowHints();

signals:
    void titleWritten(const QString& title);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void takeOverStackingFlags();
    // Once mapped and framed: the title's own events stop, a minimise is
    // seen by the unmap that comes with it.
    void listenForMinimiseOnly();
    void undoMinimise();
    // The window is shown and activated: it takes the keyboard when it first
    // shows, unless another window holds it then. Held by the box of the
    // program started with it (x11::startedWith), the keyboard is taken as
    // soon as the box has gone, also when the box came up after the window
    // had the keyboard already; held by whatever else the user turned to, it
    // is taken only once no window holds it, and only until the window has
    // had it once.
    void takeKeyboardIfFree();
    bool watchingTheKeyboard() const;
    void watchTheBoxProgram();
    // No window holds the keyboard, or only one of the box that has gone.
    bool keyboardFree();
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    QString title_;
    x11::WrittenTitle written_;
    QTimer untilMapped_;
    int mappedChecks_ = 0;
    x11::UnmapWatch unmapWatch_;
    bool hadKeyboard_ = false;
    // The box of that program, once seen; whether it has gone and the
    // keyboard not come back yet; the end of that program.
    std::uint32_t companionWindow_ = 0;
    bool afterBox_ = false;
    QSocketNotifier* boxProgramEnds_ = nullptr;
    QTimer keyboardSettles_;
};

} // namespace platform
