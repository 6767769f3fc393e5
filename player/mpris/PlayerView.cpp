#include "PlayerView.h"

#include "FileUri.h"
#include "mp3play/Members.h"
#include "platform/errors/Error.h"
#include "player/Form1.h"

#include <QDBusObjectPath>
#include <algorithm>
#include <cmath>

namespace player::mpris {

namespace {

namespace play_state = mp3play::members::play_state;

} // namespace

PlayerView::PlayerView(Form1& form, QObject* parent) : QObject(parent), form_(form) {
    connect(&form.Command2, &platform::CommandButton::captionWritten, this,
            &PlayerView::mayHaveChanged);
    connect(&form.Timer2, &platform::Timer::intervalWritten, this, &PlayerView::mayHaveChanged);
    connect(&form.Mp3Play1, &Mp3PlaySite::passedChanged, this, &PlayerView::mayHaveChanged);
    // A track that ends by itself changes nothing in the window, which goes
    // on counting: each tick of the count is when to look again.
    connect(&form.Timer2, &platform::Timer::timeout, this, &PlayerView::mayHaveChanged);
}

// The play button's caption says whether a track is started, the elapsed-time
// timer whether it runs. ">" with the timer running (pause pressed while
// stopped) plays nothing: stopped too.
PlayerView::Status PlayerView::windowStatus() const {
    if (form_.Command2.caption() != QStringLiteral("Stop"))
        return Status::Stopped;
    return form_.Timer2.interval() != 0 ? Status::Playing : Status::Paused;
}

std::optional<std::int32_t> PlayerView::controlState() const {
    try {
        return form_.Mp3Play1.PlayState();
    } catch (const platform::Error&) {
        return std::nullopt;
    }
}

// What is heard, as the control tells it: the window shows "Stop" and
// counts on after an open that failed and after the track's end. A control
// that cannot tell leaves the window's own reading.
PlayerView::Status PlayerView::status() const {
    const std::optional<std::int32_t> state = controlState();
    if (!state)
        return windowStatus();
    if (*state == play_state::Playing)
        return Status::Playing;
    if (*state == play_state::Paused)
        return Status::Paused;
    return Status::Stopped;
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

std::optional<qlonglong> PlayerView::lengthMicroseconds() const {
    // Asked here, outside every handler; a length the control cannot give is
    // left out, as the elapsed-time line shows it as 0.
    float seconds = 0;
    try {
        seconds = form_.Mp3Play1.LengthSeconds();
    } catch (const platform::Error&) {
    }
    if (!std::isfinite(seconds) || seconds <= 0)
        return std::nullopt;
    return static_cast<qlonglong>(std::llround(double(seconds) * 1e6));
}

QVariantMap PlayerView::metadata() const {
    const Mp3PlaySite::Passed& track = form_.Mp3Play1.passed();
    QVariantMap map;
    // A path the control could not open (a folder, when no file is
    // selected) names no track.
    if (!track.open || controlState() == play_state::NoFile) {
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
    if (const std::optional<qlonglong> length = lengthMicroseconds())
        map.insert(QStringLiteral("mpris:length"), *length);
    return map;
}

qlonglong PlayerView::position() const {
    if (controlState() == play_state::NoFile)
        return 0;
    // The elapsed-seconds count, which is what the window shows as the
    // position; it goes on counting past a track's end until the user stops.
    const qlonglong counted = qlonglong(form_.HScroll3.value()) * 1000000;
    const std::optional<qlonglong> length = lengthMicroseconds();
    return length ? std::min(counted, *length) : counted;
}

void PlayerView::playPause() {
    if (status() == Status::Stopped)
        play();
    else
        form_.Command1.click();
}

void PlayerView::play() {
    switch (status()) {
    case Status::Playing:
        return;
    case Status::Paused:
        form_.Command1.click();
        return;
    case Status::Stopped:
        // After a track's end or a failed open the window still shows
        // "Stop": stopped first, as a user would, then started afresh.
        if (form_.Command2.caption() == QStringLiteral("Stop"))
            form_.Command2.click();
        form_.Command2.click();
        return;
    }
}

void PlayerView::pause() {
    if (status() == Status::Playing)
        form_.Command1.click();
}

// Also after a track's end: the window comes to rest.
void PlayerView::stop() {
    if (form_.Command2.caption() == QStringLiteral("Stop"))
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
