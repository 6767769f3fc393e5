#include "MessageBox.h"

#include "X11Window.h"
#include "platform/errors/Trap.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QMessageBox>
#include <set>

namespace platform {
namespace {

// A box waits for its answer, so what it says must show. It stays above
// ordinary windows; and a window that stays above the others too (the
// player's, which the window manager may stack over a box that came first)
// is covered by the box in turn, once: a user who then brings that window to
// the front keeps it there.
class KeptInSight : public QAbstractNativeEventFilter {
public:
    explicit KeptInSight(QMessageBox& box) : box_(box) {
        box_.setWindowFlag(Qt::WindowStaysOnTopHint);
        x11::watchStacking();
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~KeptInSight() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    KeptInSight(const KeptInSight&) = delete;
    KeptInSight& operator=(const KeptInSight&) = delete;

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t" || !box_.isVisible() ||
            !x11::isStackingChange(message))
            return false;
        bool newOver = false;
        for (std::uint32_t w : x11::aboveOthersOver(&box_))
            newOver = coveredOnce_.insert(w).second || newOver;
        if (newOver)
            box_.raise();
        return false;
    }

    QMessageBox& box_;
    std::set<std::uint32_t> coveredOnce_;
};

} // namespace

void showMessageBox(const QString& title, const QString& text, bool isError) {
    reportOnStderr(title, text);
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    const QString platformName = QGuiApplication::platformName();
    if (platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal"))
        return;
    QMessageBox box(isError ? QMessageBox::Critical : QMessageBox::Information, title, text,
                    QMessageBox::Ok);
    const KeptInSight inSight(box);
    box.exec();
}

void reportErrorsInMessageBoxes() {
    setErrorReporter(
        [](const QString& title, const QString& text) { showMessageBox(title, text); });
}

} // namespace platform
