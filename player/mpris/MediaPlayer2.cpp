/*
 * Answers D-Bus property reads and method calls by handing them to PlayerView, which works out the
 * status and position and presses the window's buttons. Only the two identity strings come from
 * build constants.
 */
#include "MediaPlayer2.h"

#include "PlayerView.h"

#include <Version.h>

namespace player::mpris {

// The object becomes the adaptor's parent and deletes it; the view is not owned.
RootAdaptor::RootAdaptor(QObject* object, PlayerView& view)
    : QDBusAbstractAdaptor(object), view_(view) {}

QString RootAdaptor::identity() const {
    return QStringLiteral(MORVEK_PRODUCT_NAME);
}

QString RootAdaptor::desktopEntry() const {
    return QStringLiteral(MORVEK_DESKTOP_ID);
}

void RootAdaptor::Raise() {
    view_.raise();
}

void RootAdaptor::Quit() {
    view_.quit();
}

PlayerAdaptor::PlayerAdaptor(QObject* object, PlayerView& view)
    : QDBusAbstractAdaptor(object), view_(view) {}

QString PlayerAdaptor::playbackStatus() const {
    return PlayerView::statusName(view_.status());
}

QVariantMap PlayerAdaptor::metadata() const {
    return view_.metadata();
}

qlonglong PlayerAdaptor::position() const {
    return view_.position();
}

void PlayerAdaptor::PlayPause() {
    view_.playPause();
}
void PlayerAdaptor::Play() {
    view_.play();
}
void PlayerAdaptor::Pause() {
    view_.pause();
}
void PlayerAdaptor::Stop() {
    view_.stop();
}

} // namespace player::mpris
