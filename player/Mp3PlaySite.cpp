/*
 * Passes playback calls to the hosted control and keeps in passed_ what went through. Opening and
 * closing replace that record, the title, artist and album reads fill it in, and passedChanged()
 * follows each update. The record is touched only after the control has answered, so a call that
 * raises leaves it as it was.
 */
#include "player/Mp3PlaySite.h"

#include "mp3play/Members.h"
#include "platform/com/Dispatch.h"
#include "platform/errors/Error.h"

namespace player {

using platform::com::Variant;
namespace dispid = mp3play::members;

Mp3PlaySite::Mp3PlaySite(QWidget* parent, std::unique_ptr<platform::com::Dispatch> control)
    : QWidget(parent), control_(std::move(control)) {
    setFocusPolicy(Qt::NoFocus);
}

Mp3PlaySite::~Mp3PlaySite() = default;

std::int16_t Mp3PlaySite::OpenFile(const QString& path, const QString& options) {
    const Variant status = control_->invoke(dispid::OpenFile, {Variant(path), Variant(options)});
    // Recorded before toInt16() can raise and whatever the status says, so `open` tells that the
    // call returned, not that it succeeded. The tags start empty, so the last file's never stand
    // beside the new path.
    passed_ = {true, path, {}, {}, {}, passed_.opens + 1};
    emit passedChanged();
    return status.toInt16();
}

void Mp3PlaySite::Play() {
    control_->invoke(dispid::Play, {});
}
void Mp3PlaySite::Pause() {
    control_->invoke(dispid::Pause, {});
}
void Mp3PlaySite::Stop() {
    control_->invoke(dispid::Stop, {});
}
void Mp3PlaySite::CloseFile() {
    control_->invoke(dispid::CloseFile, {});
    // The count outlives the close: after three opens it stays 3, and the next open makes it 4.
    passed_ = {false, {}, {}, {}, {}, passed_.opens};
    emit passedChanged();
}

float Mp3PlaySite::LengthSeconds() {
    return control_->invoke(dispid::LengthSeconds, {}).toSingle();
}

std::int32_t Mp3PlaySite::PlayState() {
    const std::int32_t state = control_->invoke(dispid::PlayState, {}).toInt32();
    namespace known = dispid::play_state;
    if (state != known::NoFile && state != known::NotPlaying && state != known::Playing &&
        state != known::Paused)
        platform::raise(platform::err::InvalidPropertyValue,
                        platform::describe(platform::err::InvalidPropertyValue));
    return state;
}

QString Mp3PlaySite::TitleText() {
    return passes(passed_.title, text(dispid::TitleText));
}
QString Mp3PlaySite::ArtistText() {
    return passes(passed_.artist, text(dispid::ArtistText));
}
QString Mp3PlaySite::AlbumText() {
    return passes(passed_.album, text(dispid::AlbumText));
}
QString Mp3PlaySite::ExtraTagText() {
    return text(dispid::ExtraTagText);
}

// `record` is a field of passed_. Reading the same text again emits nothing, nor does an empty tag
// just after an open.
QString Mp3PlaySite::passes(QString& record, const QString& text) {
    if (record != text) {
        record = text;
        emit passedChanged();
    }
    return text;
}

QString Mp3PlaySite::text(int dispid) {
    const Variant result = control_->invoke(dispid, {});
    if (result.isEmpty())
        platform::raise(platform::err::TypeMismatch,
                        platform::describe(platform::err::TypeMismatch));
    return result.toText();
}

} // namespace player
