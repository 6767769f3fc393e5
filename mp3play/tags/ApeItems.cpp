#include "mp3play/tags/ApeItems.h"

#include "mp3play/tags/BlockReader.h"
#include "mp3play/tags/PreadAll.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace mp3play::tags {

namespace {

// An APE tag is texts and, at most, a picture; a bigger one is not read.
constexpr std::uint32_t MaxApeTag = 4 * 1024 * 1024;
constexpr std::uint32_t FooterSize = 32;
// The least an APE item takes: its two sizes, a key letter, its NUL.
constexpr std::uint32_t MinApeItem = 10;
// Items looked at, at most: real tags hold a few dozen.
constexpr std::uint32_t MaxItems = 4096;
// No title is longer; a longer value is something else and is ignored, as
// an ID3v2 frame of that size is.
constexpr std::uint32_t MaxValue = 64 * 1024;
// The format's longest key.
constexpr std::size_t MaxKey = 255;

// The keys shown, as TagLib files them: upper case.
constexpr std::array<std::string_view, 4> Shown{"TITLE", "ARTIST", "ALBUM", "YEAR"};

std::uint32_t littleEndian(const unsigned char* b) {
    return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
           (std::uint32_t(b[3]) << 24);
}

void appendLittleEndian(TagLib::ByteVector& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i, value >>= 8)
        out.append(static_cast<char>(value & 0xff));
}

// Which of the shown keys this is, in any case; -1 for none.
int shownIndex(const unsigned char* key, std::size_t length) {
    for (std::size_t i = 0; i < Shown.size(); ++i) {
        if (Shown[i].size() != length)
            continue;
        bool same = true;
        for (std::size_t j = 0; same && j < length; ++j) {
            const unsigned char c = key[j];
            same = (c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) == Shown[i][j];
        }
        if (same)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

std::optional<TagLib::ByteVector> readShownApeItems(int fd, off_t end) {
    if (end < FooterSize)
        return std::nullopt;
    unsigned char footer[FooterSize];
    if (!preadAll(fd, footer, sizeof footer, end - FooterSize) ||
        std::memcmp(footer, "APETAGEX", 8) != 0)
        return std::nullopt;
    const std::uint32_t size = littleEndian(footer + 12); // items and footer
    const std::uint32_t claimedItems = littleEndian(footer + 16);
    if (size <= FooterSize || size > MaxApeTag || static_cast<off_t>(size) > end ||
        claimedItems > (size - FooterSize) / MinApeItem)
        return std::nullopt;

    // The walk keeps TagLib's reading of the list: an item needs 11 bytes,
    // a value that runs past the items ends them, and of two items with one
    // key the later counts. Only the values that count are read, once the
    // walk is done.
    struct Pick {
        std::uint64_t valueAt = 0;
        std::uint32_t held = 0;
        TagLib::ByteVector head; // flags, key, NUL
    };
    const std::uint64_t length = size - FooterSize;
    BlockReader items(fd, end - static_cast<off_t>(size), length);
    std::array<std::optional<Pick>, Shown.size()> picked;
    std::uint64_t pos = 0;
    const std::uint32_t count = std::min(claimedItems, MaxItems);
    for (std::uint32_t i = 0; i < count && pos + 11 <= length; ++i) {
        unsigned char head[8 + MaxKey + 1];
        const std::size_t window =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, length - pos));
        if (!items.read(pos, window, head))
            break;
        const auto* nul = static_cast<const unsigned char*>(std::memchr(head + 8, 0, window - 8));
        if (!nul)
            break; // no key ends where one can: what follows is no item
        const std::size_t keyLength = static_cast<std::size_t>(nul - (head + 8));
        const std::uint32_t valueLength = littleEndian(head);
        if (valueLength >= length || pos > length - valueLength)
            break;
        const std::uint64_t valueAt = pos + 8 + keyLength + 1; // within the window
        pos = valueAt + valueLength;
        const int shown = shownIndex(head + 8, keyLength);
        // What the items hold of the value: its last few bytes may lie in
        // the footer, which TagLib leaves out too.
        const std::uint64_t held = std::min<std::uint64_t>(valueLength, length - valueAt);
        if (shown < 0 || held > MaxValue)
            continue;
        picked[static_cast<std::size_t>(shown)] =
            Pick{valueAt, static_cast<std::uint32_t>(held),
                 TagLib::ByteVector(reinterpret_cast<const char*>(head + 4),
                                    static_cast<unsigned>(4 + keyLength + 1))};
    }

    TagLib::ByteVector out;
    std::uint32_t kept = 0;
    for (const auto& pick : picked) {
        if (!pick)
            continue;
        TagLib::ByteVector value(pick->held, '\0');
        if (!items.read(pick->valueAt, pick->held, reinterpret_cast<unsigned char*>(value.data())))
            continue;
        // A text item's several values, joined by a blank here: TagLib 1
        // joins them so, TagLib 2 with " / ", and the line should not
        // depend on which one the system has.
        const std::uint32_t flags =
            littleEndian(reinterpret_cast<const unsigned char*>(pick->head.data()));
        const bool text = ((flags >> 1) & 3) == 0; // the item's kind; 0 is UTF-8 text
        if (text)
            std::replace(value.begin(), value.end(), '\0', ' ');
        appendLittleEndian(out, pick->held);
        out.append(pick->head);
        out.append(value);
        ++kept;
    }
    if (kept == 0)
        return std::nullopt;
    const auto tagSize = static_cast<std::uint32_t>(out.size() + FooterSize);
    out.append(TagLib::ByteVector(reinterpret_cast<const char*>(footer), 12)); // id, version
    appendLittleEndian(out, tagSize);
    appendLittleEndian(out, kept);
    out.append(TagLib::ByteVector(12, '\0')); // flags, reserved
    return out;
}

} // namespace mp3play::tags
