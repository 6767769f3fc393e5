#include "mp3play/tags/TrackTags.h"

#include "mp3play/tags/ApeItems.h"
#include "mp3play/tags/Id3v2Text.h"
#include "mp3play/tags/PreadAll.h"
#include "mp3play/tags/Utf16.h"

#include <optional>
#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfile.h>

namespace mp3play {

namespace {

using tags::preadAll;

// TagLib's APE and ID3v1 readers, given only the bytes already checked and
// read here: they never see the file, so they cannot read what a header
// claims beyond it.
class BytesFile : public TagLib::File {
public:
    explicit BytesFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
    TagLib::Tag* tag() const override { return nullptr; }
    TagLib::AudioProperties* audioProperties() const override { return nullptr; }
    bool save() override { return false; }
};

struct Texts {
    std::u16string title, artist, album;
    int year = 0;
};

Texts fromTagLib(const TagLib::Tag& tag) {
    return {tags::toUtf16(tag.title()), tags::toUtf16(tag.artist()), tags::toUtf16(tag.album()),
            static_cast<int>(tag.year())};
}

// What TagLib makes of a year text: the number its first four characters
// begin with.
int yearOf(const std::optional<std::u16string>& text) {
    if (!text)
        return 0;
    const std::u16string head = text->substr(0, 4);
    std::size_t i = 0;
    while (i < head.size() && (head[i] == u' ' || (head[i] >= u'\t' && head[i] <= u'\r')))
        ++i;
    const bool negative = i < head.size() && head[i] == u'-';
    if (i < head.size() && (head[i] == u'-' || head[i] == u'+'))
        ++i;
    int value = 0;
    for (; i < head.size() && head[i] >= u'0' && head[i] <= u'9'; ++i)
        value = value * 10 + (head[i] - u'0');
    return negative ? -value : value;
}

} // namespace

// [storage worker]
Tags readTags(int fd, off_t fileSize) {
    const tags::Id3v2Texts id3v2 = tags::readId3v2Texts(fd, fileSize);

    std::optional<Texts> id3v1;
    off_t end = fileSize;
    if (fileSize >= 128) {
        TagLib::ByteVector bytes(128, '\0');
        if (preadAll(fd, bytes.data(), 128, fileSize - 128) && bytes.startsWith("TAG")) {
            TagLib::ByteVectorStream stream(bytes);
            BytesFile file(&stream);
            id3v1 = fromTagLib(TagLib::ID3v1::Tag(&file, 0));
            end = fileSize - 128;
        }
    }
    std::optional<Texts> ape;
    if (auto bytes = tags::readShownApeItems(fd, end)) {
        TagLib::ByteVectorStream stream(*bytes);
        BytesFile file(&stream);
        ape = fromTagLib(TagLib::APE::Tag(&file, static_cast<long>(bytes->size() - 32)));
    }

    // Field by field, ID3v2 first, then APE, then ID3v1, as TagLib's merged
    // tag of an MPEG file has it.
    auto pick = [&](const std::optional<std::u16string>& first,
                    std::u16string Texts::*field) -> std::u16string {
        if (first && !first->empty())
            return *first;
        if (ape && !((*ape).*field).empty())
            return (*ape).*field;
        if (id3v1)
            return (*id3v1).*field;
        return {};
    };
    Tags out;
    out.title = pick(id3v2.title, &Texts::title);
    out.artist = pick(id3v2.artist, &Texts::artist);
    out.album = pick(id3v2.album, &Texts::album);
    int year = yearOf(id3v2.date);
    if (year == 0)
        year = yearOf(id3v2.year);
    if (year == 0 && ape)
        year = ape->year;
    if (year == 0 && id3v1)
        year = id3v1->year;
    if (year != 0) {
        const std::string digits = std::to_string(year);
        out.year.assign(digits.begin(), digits.end());
    }
    return out;
}

} // namespace mp3play
