#include "PlayerView.h"

#include "FileUri.h"
#include "platform/errors/Error.h"
#include "player/Form1.h"

#include <QDBusObjectPath>
#include <cmath>

namespace player::mpris {

PlayerView::PlayerView(Form1& form, QObject* parent) : QObject(parent), form_(form) {
    connect(&form.Command2, &platform::CommandButton::captionWritten, this,
            &PlayerView::mayHaveChanged);
    connect(&form.Timer2, &platform::Timer::intervalWritten, this, &PlayerView::mayHaveChanged);
    connect(&form.Mp3Play1, &Mp3Play::passedChanged, this, &PlayerView::mayHaveChanged);
}

// The play button's caption says whether a track is started, the elapsed-time
// timer whether it runs. ">" with the timer running (pause pressed while
// stopped) plays nothing: stopped too.
PlayerView::Status PlayerView::status() const {
    if (form_.Command2.caption() != QStringLiteral("Stop"))
        return Status::Stopped;
    return form_.Timer2.interval() != 0 ? Status::Playing : Status::Paused;
}

QString PlayerView::statusName(Status status) {
    switch (status) {
    case Status::Playing:
        return QStringLiteral("Playing");
    case Status::Paused:
        return QStringLiteral("Paused");
    case Status::Stopped:
        break;
    }
    return QStringLiteral("Stopped");
}

QVariantMap PlayerView::metadata() const {
    const Mp3Play::Passed& track = form_.Mp3Play1.passed();
    QVariantMap map;
    if (!track.open) {
        map.insert(
            QStringLiteral("mpris:trackid"),
            QVariant::fromValue(QDBusObjectPath("/org/mpris/MediaPlayer2/TrackList/NoTrack")));
        return map;
    }
    map.insert(QStringLiteral("mpris:trackid"),
               QVariant::fromValue(QDBusObjectPath(
                   QStringLiteral("/org/morvek/MorvekMP3/track/%1").arg(track.opens))));
    // No handler changes the current directory, so a relative path still
    // names what the control opened.
    map.insert(QStringLiteral("xesam:url"), fileUri(track.path, currentDirectory()));
    if (!track.title.isEmpty())
        map.insert(QStringLiteral("xesam:title"), track.title);
    if (!track.artist.isEmpty())
        map.insert(QStringLiteral("xesam:artist"), QStringList{track.artist});
    if (!track.album.isEmpty())
        map.insert(QStringLiteral("xesam:album"), track.album);
    // Asked here, outside every handler; a length the control cannot give is
    // left out, as the elapsed-time line shows it as 0.
    float seconds = 0;
    try {
        seconds = form_.Mp3Play1.LengthSeconds();
    } catch (const platform::Error&) {
    }
    if (std::isfinite(seconds) && seconds > 0)
        map.insert(QStringLiteral("mpris:length"),
                   static_cast<qlonglong>(std::llround(double(seconds) * 1e6)));
    return map;
}

qlonglong PlayerView::position() const {
    // The elapsed-seconds count, which is what the window shows as the
    // position: it goes on counting past a track's end until the user stops.
    return qlonglong(form_.HScroll3.value()) * 1000000;
}

void PlayerView::playPause() {
    if (status() == Status::Stopped)
        form_.Command2.click();
    else
        form_.Command1.click();
}

void PlayerView::play() {
    if (status() == Status::Stopped)
        form_.Command2.click();
    else if (status() == Status::Paused)
        form_.Command1.click();
}

void PlayerView::pause() {
    if (status() == Status::Playing)
        form_.Command1.click();
}

void PlayerView::stop() {
    if (status() != Status::Stopped)
        form_.Command2.click();
}

void PlayerView::raise() {
    form_.setWindowState(form_.windowState() & ~Qt::WindowMinimized);
    form_.show();
    form_.raise();
    form_.activateWindow();
}

void PlayerView::quit() {
    form_.close();
}

} // namespace player::mpris
