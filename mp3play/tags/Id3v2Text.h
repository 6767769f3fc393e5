#pragma once

// The ID3v2 text frames the player shows, read as taggers in the wild write
// them. TagLib 1.13 cannot be told to read TYER inside a 2.4 tag, UTF-16
// without a byte-order mark, a frame that runs past its tag, or frames
// behind an extended header, nor to join several values with " / "; and it
// reads all the size a header claims. So these few frames are read here,
// straight from the file and within fixed bounds.

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace mp3play::tags {

struct Id3v2Texts {
    // Absent when the tag has no such frame or it is too big to be a text.
    std::optional<std::u16string> title, artist, album;
    // TDRC (TYE in a 2.2 tag), and TYER, which is read when TDRC gives no
    // year, whatever the tag's version.
    std::optional<std::u16string> date, year;
};

// Reads the ID3v2 tag at the start of the file (after a little junk, as
// TagLib finds it too), if there is one.
Id3v2Texts readId3v2Texts(int fd, off_t fileSize);

} // namespace mp3play::tags
