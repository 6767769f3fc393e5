// libFuzzer target: arbitrary bytes as a file, through the reading of the
// four shown texts from its ID3v2, APE and ID3v1 tags.

#include "mp3play/tags/TrackTags.h"
#include "tests/fuzz/MemoryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& file = morvek::fuzz::memoryFile();
    file.hold(data, size);
    const mp3play::Tags tags = mp3play::readTags(file.fd(), static_cast<off_t>(size));
    for (const auto* text : {&tags.title, &tags.artist, &tags.album})
        if (text->size() > morvek::fuzz::MostTextUnits)
            std::abort();
    // The year is a number's digits, with its sign.
    if (tags.year.size() > 12)
        std::abort();
    return 0;
}
