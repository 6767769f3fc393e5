// libFuzzer target: arbitrary bytes as the head of a file, through the
// ID3v2 text reader.

#include "mp3play/tags/Id3v2Text.h"
#include "tests/fuzz/MemoryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& file = morvek::fuzz::memoryFile();
    file.hold(data, size);
    const auto texts = mp3play::tags::readId3v2Texts(file.fd(), static_cast<off_t>(size));
    // However big a frame claims to be, no text outgrows the cap.
    for (const auto* text : {&texts.title, &texts.artist, &texts.album, &texts.date, &texts.year})
        if (*text && (*text)->size() > morvek::fuzz::MostTextUnits)
            std::abort();
    return 0;
}
