#include "mp3play/tags/Id3v2Text.h"

#include "mp3play/tags/BlockReader.h"
#include "mp3play/tags/PreadAll.h"
#include "mp3play/tags/Utf16.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <taglib/tbytevector.h>
#include <taglib/tstring.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace mp3play::tags {

namespace {

// How far into the file a tag is looked for, behind junk: the decoder gives
// up on junk after the same stretch.
constexpr std::size_t FindLimit = 64 * 1024;
// No title is longer; a bigger frame is something else and is ignored.
constexpr std::uint32_t MaxTextFrame = 64 * 1024;
// Frames looked at, at most: real tags hold a few dozen.
constexpr int MaxFrames = 4096;
// A tag unsynchronised as a whole must be decoded in memory; only this much
// of it is.
constexpr std::size_t MaxUnsynchronised = 1024 * 1024;

std::vector<unsigned char> removeUnsynchronisation(const unsigned char* data, std::size_t size) {
    std::vector<unsigned char> out;
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(data[i]);
        if (data[i] == 0xff && i + 1 < size && data[i + 1] == 0x00)
            ++i;
    }
    return out;
}

// One value of a text frame. `littleEndian` carries the byte order of UTF-16
// from one value to the next: writers that leave out the byte-order mark
// mean little-endian.
std::u16string decodeValue(const unsigned char* p, std::size_t size, int encoding,
                           bool& littleEndian) {
    std::u16string out;
    if (encoding == 0) {
        out.assign(p, p + size);
        return out;
    }
    if (encoding == 3)
        return toUtf16(TagLib::String(
            TagLib::ByteVector(reinterpret_cast<const char*>(p), static_cast<unsigned>(size)),
            TagLib::String::UTF8));
    if (encoding == 2)
        littleEndian = false;
    if (size >= 2 && ((p[0] == 0xff && p[1] == 0xfe) || (p[0] == 0xfe && p[1] == 0xff))) {
        littleEndian = p[0] == 0xff;
        p += 2;
        size -= 2;
    }
    for (std::size_t i = 0; i + 1 < size; i += 2)
        out.push_back(littleEndian ? static_cast<char16_t>(p[i] | (p[i + 1] << 8))
                                   : static_cast<char16_t>((p[i] << 8) | p[i + 1]));
    return out;
}

// A text frame's body, encoding byte first, as one text: its values joined
// with " / ", empty ones left out. `truncated`: the frame ran past its tag,
// so only the text up to the first NUL counts. Absent for an unknown
// encoding.
std::optional<std::u16string> decodeText(const unsigned char* data, std::size_t size,
                                         bool truncated) {
    if (size == 0)
        return std::u16string();
    const int encoding = data[0];
    if (encoding > 3)
        return std::nullopt;
    const std::size_t width = (encoding == 1 || encoding == 2) ? 2 : 1;
    const unsigned char* p = data + 1;
    const std::size_t n = size - 1;
    std::u16string joined;
    bool littleEndian = true;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= n; i += width) {
        const bool end = i + width > n;
        if (!end && std::any_of(p + i, p + i + width, [](unsigned char b) { return b != 0; }))
            continue;
        const std::u16string value =
            decodeValue(p + begin, (end ? n : i) - begin, encoding, littleEndian);
        if (!value.empty()) {
            if (!joined.empty())
                joined += u" / ";
            joined += value;
        }
        if (end || truncated)
            break;
        begin = i + width;
    }
    return joined;
}

// A compressed frame's data, inflated in place; false when it is no zlib
// stream or would inflate to more than a text can be.
bool inflate(std::vector<unsigned char>& data) {
    std::vector<unsigned char> out(MaxTextFrame);
    uLongf size = static_cast<uLongf>(out.size());
    if (::uncompress(out.data(), &size, data.data(), static_cast<uLong>(data.size())) != Z_OK)
        return false;
    out.resize(size);
    data = std::move(out);
    return true;
}

// The tag's bytes after its header: read from the file a block at a time,
// or, for a tag unsynchronised as a whole, decoded into memory.
class TagBody {
public:
    TagBody(int fd, off_t start, std::uint64_t length)
        : fd_(fd), start_(start), file_(fd, start, length), length_(length) {}

    std::uint64_t length() const { return length_; }

    bool read(std::uint64_t at, std::size_t size, unsigned char* out) {
        if (!inMemory_)
            return file_.read(at, size, out);
        if (at > length_ || size > length_ - at)
            return false;
        if (size > 0)
            std::memcpy(out, memory_.data() + at, size);
        return true;
    }

    bool resynchronise() {
        std::vector<unsigned char> raw(
            static_cast<std::size_t>(std::min<std::uint64_t>(length_, MaxUnsynchronised)));
        if (!preadAll(fd_, raw.data(), raw.size(), start_))
            return false;
        memory_ = removeUnsynchronisation(raw.data(), raw.size());
        length_ = memory_.size();
        inMemory_ = true;
        return true;
    }

private:
    int fd_;
    off_t start_;
    BlockReader file_;
    std::uint64_t length_;
    std::vector<unsigned char> memory_;
    bool inMemory_ = false;
};

std::uint32_t bigEndian(const unsigned char* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

std::uint32_t syncsafe(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 21) | (std::uint32_t(p[1]) << 14) | (std::uint32_t(p[2]) << 7) |
           p[3];
}

enum class Field { None, Title, Artist, Album, Date, Year };

Field fieldOf(const unsigned char* id, int version) {
    struct Entry {
        const char* id;
        Field field;
    };
    // 2.2 ids, then those of 2.3 and 2.4. TYER is read in a 2.4 tag too, and
    // TDRC in a 2.3 one: taggers mix them.
    static constexpr std::array<Entry, 4> v22{{{"TT2", Field::Title},
                                               {"TP1", Field::Artist},
                                               {"TAL", Field::Album},
                                               {"TYE", Field::Date}}};
    static constexpr std::array<Entry, 5> v23{{{"TIT2", Field::Title},
                                               {"TPE1", Field::Artist},
                                               {"TALB", Field::Album},
                                               {"TDRC", Field::Date},
                                               {"TYER", Field::Year}}};
    if (version == 2) {
        for (const Entry& e : v22)
            if (std::memcmp(e.id, id, 3) == 0)
                return e.field;
        return Field::None;
    }
    for (const Entry& e : v23)
        if (std::memcmp(e.id, id, 4) == 0)
            return e.field;
    return Field::None;
}

bool validId(const unsigned char* id, int length) {
    for (int i = 0; i < length; ++i)
        if (!((id[i] >= 'A' && id[i] <= 'Z') || (id[i] >= '0' && id[i] <= '9')))
            return false;
    return true;
}

// A 2.4 extended header: its syncsafe size, which counts itself, one byte
// of flags and only the flags the version defines.
bool isExtendedHeader(const unsigned char* p, std::uint64_t bodyLength) {
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80)
        return false;
    const std::uint32_t size = syncsafe(p);
    return size >= 6 && size <= bodyLength && p[4] == 0x01 && (p[5] & 0x8f) == 0;
}

// Where the tag starts: at 0, or behind a little junk before the first
// MPEG frame, where TagLib finds it as well. -1: none.
off_t findTag(int fd, off_t fileSize) {
    std::vector<unsigned char> head(
        static_cast<std::size_t>(std::min<off_t>(fileSize, static_cast<off_t>(FindLimit))));
    if (head.size() < 10 || !preadAll(fd, head.data(), head.size(), 0))
        return -1;
    for (std::size_t i = 0; i + 10 <= head.size(); ++i) {
        const unsigned char* p = head.data() + i;
        if (p[0] == 0xff && (p[1] & 0xe0) == 0xe0 && (p[1] & 0x18) != 0x08 && (p[1] & 0x06) != 0 &&
            (p[2] & 0xf0) != 0xf0 && (p[2] & 0x0c) != 0x0c)
            return -1; // audio begins before any tag
        if (p[0] == 'I' && p[1] == 'D' && p[2] == '3' && p[3] >= 2 && p[3] <= 4 && p[4] != 0xff &&
            ((p[6] | p[7] | p[8] | p[9]) & 0x80) == 0)
            return static_cast<off_t>(i);
    }
    return -1;
}

} // namespace

// [storage worker]
Id3v2Texts readId3v2Texts(int fd, off_t fileSize) {
    Id3v2Texts texts;
    const off_t at = findTag(fd, fileSize);
    if (at < 0)
        return texts;
    unsigned char header[10];
    if (!preadAll(fd, header, sizeof header, at))
        return texts;
    const int version = header[3];
    const unsigned flags = header[5];
    // Never past the end of the file, whatever the header claims.
    const std::uint64_t claimed = syncsafe(header + 6);
    const std::uint64_t room = static_cast<std::uint64_t>(fileSize - at - 10);
    TagBody body(fd, at + 10, std::min(claimed, room));
    if (version == 2 && (flags & 0x40))
        return texts; // compressed as a whole: no reader knows how
    if (version < 4 && (flags & 0x80) && !body.resynchronise())
        return texts;

    std::uint64_t pos = 0;
    if (version == 3 && (flags & 0x40)) {
        unsigned char size[4];
        if (!body.read(0, 4, size))
            return texts;
        pos = 4 + std::uint64_t(bigEndian(size, 4));
    } else if (version == 4 && (flags & 0x40)) {
        // A popular tagger set this flag for years with no extended header
        // behind it: the frames start right after the tag's header. Only a
        // header that is one is skipped.
        unsigned char extended[6];
        if (body.read(0, sizeof extended, extended) && isExtendedHeader(extended, body.length()))
            pos = syncsafe(extended);
    }

    const int headerSize = version == 2 ? 6 : 10;
    const int idSize = version == 2 ? 3 : 4;
    for (int frames = 0; frames < MaxFrames && pos + headerSize <= body.length(); ++frames) {
        unsigned char h[10];
        if (!body.read(pos, static_cast<std::size_t>(headerSize), h) || !validId(h, idSize))
            break; // padding, or garbage where frames should be
        std::uint32_t size;
        if (version == 2) {
            size = bigEndian(h + 3, 3);
        } else if (version == 3 || ((h[4] | h[5] | h[6] | h[7]) & 0x80)) {
            // Some writers put plain numbers into 2.4 tags; TagLib reads
            // them the same way.
            size = bigEndian(h + 4, 4);
        } else {
            size = syncsafe(h + 4);
        }
        const unsigned format = version == 2 ? 0 : h[9];
        const std::uint64_t start = pos + static_cast<std::uint64_t>(headerSize);
        pos = start + size;
        const Field field = fieldOf(h, version);
        std::optional<std::u16string>* slot = field == Field::Title    ? &texts.title
                                              : field == Field::Artist ? &texts.artist
                                              : field == Field::Album  ? &texts.album
                                              : field == Field::Date   ? &texts.date
                                              : field == Field::Year   ? &texts.year
                                                                       : nullptr;
        const bool truncated = pos > body.length();
        if (!slot || slot->has_value()) {
            if (truncated)
                break;
            continue;
        }
        std::uint64_t length = std::min<std::uint64_t>(size, body.length() - start);
        // A frame too big for a text is no text; one cut off by the tag's
        // end gives what the tag holds of it.
        if (!truncated && length > MaxTextFrame)
            continue;
        length = std::min<std::uint64_t>(length, MaxTextFrame);
        std::vector<unsigned char> data(static_cast<std::size_t>(length));
        if (!body.read(start, data.size(), data.data()))
            break;
        // What the frame's flags add before its data, in the order each
        // version has them; encrypted frames no one can read.
        std::size_t skip = 0;
        bool unsynchronised = false, compressed = false;
        if (version == 3) {
            if (format & 0x40)
                continue;
            compressed = (format & 0x80) != 0;
            skip = (compressed ? 4 : 0) + ((format & 0x20) ? 1 : 0);
        } else if (version == 4) {
            if (format & 0x04)
                continue;
            compressed = (format & 0x08) != 0;
            skip = ((format & 0x40) ? 1 : 0) + ((format & 0x01) ? 4 : 0);
            unsynchronised = (format & 0x02) != 0 || (flags & 0x80) != 0;
        }
        if (skip >= data.size())
            continue;
        data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(skip));
        if (unsynchronised)
            data = removeUnsynchronisation(data.data(), data.size());
        if (compressed && !inflate(data))
            continue;
        *slot = decodeText(data.data(), data.size(), truncated);
        if (truncated)
            break;
    }
    return texts;
}

} // namespace mp3play::tags
