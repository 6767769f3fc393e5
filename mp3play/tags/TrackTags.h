#pragma once

// The four texts the control shows, from a track's ID3v2, APE and ID3v1
// tags, each field from the first of them that has it. Every size a header
// claims is checked against the file and a cap before anything is read; a
// tag that is too big counts as absent.

#include <string>
#include <sys/types.h>

namespace mp3play {

struct Tags {
    std::u16string title;
    std::u16string artist;
    std::u16string album;
    std::u16string year;
};

Tags readTags(int fd, off_t fileSize);

} // namespace mp3play
