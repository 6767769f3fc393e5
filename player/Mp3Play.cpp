/*
 * Forwards each playback call to the hosted control by dispatch id and converts the result to the
 * caller's type. No result is kept between calls, so every read asks the control again.
 */
#include "Mp3Play.h"

#include "platform/com/Dispatch.h"
#include "platform/errors/Error.h"

namespace player {

using platform::com::Variant;

Mp3Play::Mp3Play(QWidget* parent, std::unique_ptr<platform::com::Dispatch> control)
    : QWidget(parent), control_(std::move(control)) {
    setFocusPolicy(Qt::NoFocus);
}

// Defaulted here, where Dispatch is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it.
Mp3Play::~Mp3Play() = default;

std::int16_t Mp3Play::OpenFile(const QString& path, const QString& options) {
    return control_->invoke(OpenFileId, {Variant(path), Variant(options)}).toInt16();
}

void Mp3Play::Play() {
    control_->invoke(PlayId, {});
}
void Mp3Play::Pause() {
    control_->invoke(PauseId, {});
}
void Mp3Play::Stop() {
    control_->invoke(StopId, {});
}
void Mp3Play::CloseFile() {
    control_->invoke(CloseFileId, {});
}

float Mp3Play::LengthSeconds() {
    return control_->invoke(LengthSecondsId, {}).toSingle();
}

QString Mp3Play::TitleText() {
    return text(TitleTextId);
}
QString Mp3Play::ArtistText() {
    return text(ArtistTextId);
}
QString Mp3Play::AlbumText() {
    return text(AlbumTextId);
}
QString Mp3Play::ExtraTagText() {
    return text(ExtraTagTextId);
}

QString Mp3Play::text(int dispid) {
    const Variant result = control_->invoke(dispid, {});
    // The four tag reads share this check: an empty result raises TypeMismatch and never reaches
    // toText().
    if (result.isEmpty())
        platform::raise(platform::err::TypeMismatch,
                        platform::describe(platform::err::TypeMismatch));
    return result.toText();
}

} // namespace player
