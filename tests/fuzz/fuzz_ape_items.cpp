// libFuzzer target: arbitrary bytes as a file that ends in an APEv2 tag,
// through the bounded walk that picks the shown items out of it.

#include "mp3play/tags/ApeItems.h"
#include "tests/fuzz/MemoryFile.h"

#include <cstring>

namespace {

std::uint32_t littleEndian(const char* b) {
    const auto* u = reinterpret_cast<const unsigned char*>(b);
    return std::uint32_t(u[0]) | (std::uint32_t(u[1]) << 8) | (std::uint32_t(u[2]) << 16) |
           (std::uint32_t(u[3]) << 24);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& file = morvek::fuzz::memoryFile();
    file.hold(data, size);
    const auto items = mp3play::tags::readShownApeItems(file.fd(), static_cast<off_t>(size));
    if (!items)
        return 0;
    // What TagLib is then given: a whole tag, its footer's size and count
    // true, and no more than four values of at most 64 KiB with their keys.
    constexpr std::size_t Footer = 32, MostItem = 8 + 255 + 1 + 64 * 1024;
    if (items->size() < Footer || items->size() > 4 * MostItem + Footer)
        std::abort();
    const char* footer = items->data() + items->size() - Footer;
    if (std::memcmp(footer, "APETAGEX", 8) != 0 || littleEndian(footer + 12) != items->size())
        std::abort();
    const std::uint32_t count = littleEndian(footer + 16);
    if (count < 1 || count > 4)
        std::abort();
    return 0;
}
