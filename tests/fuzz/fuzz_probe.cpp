// libFuzzer target: arbitrary bytes as a file, through the open of a track:
// the probe of its first frames for its rate and length, then its tags.

#include "mp3play/Mp3Play.h"
#include "mp3play/Track.h"
#include "tests/fuzz/MemoryFile.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& file = morvek::fuzz::memoryFile();
    file.hold(data, size);
    int status = mp3play::status::Ok;
    const auto track = mp3play::openTrack(file.path(), &status);
    if ((status == mp3play::status::Ok) != (track != nullptr))
        std::abort();
    if (!track)
        return 0;
    // The player shows the length: a number, never more than the file's
    // bytes can hold (the smallest frame, 24 bytes, carries 576 samples of
    // at least 8 kHz), whatever a header claims.
    const double length = track->lengthSeconds.load();
    const double most = (static_cast<double>(size) / 24 + 2) * 576 / 8000;
    if (!std::isfinite(length) || length < 0 || length > most || track->rate <= 0)
        std::abort();
    return 0;
}
