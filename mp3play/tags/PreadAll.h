#pragma once

#include <cerrno>
#include <cstddef>
#include <sys/types.h>
#include <unistd.h>

namespace mp3play::tags {

// Reads exactly `size` bytes at `at`, or fails: a tag cut short by the end
// of the file reads as no tag.
inline bool preadAll(int fd, void* out, std::size_t size, off_t at) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t got = ::pread(fd, p, size, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        size -= static_cast<std::size_t>(got);
        at += got;
    }
    return true;
}

} // namespace mp3play::tags
