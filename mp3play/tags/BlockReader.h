#pragma once

#include "mp3play/tags/PreadAll.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sys/types.h>
#include <vector>

namespace mp3play::tags {

// A stretch of a file read a block at a time: a walk over many small
// headers costs one read per block, not one per header, and never holds
// more than a block.
class BlockReader {
public:
    static constexpr std::size_t Block = 16 * 1024;

    BlockReader(int fd, off_t start, std::uint64_t length)
        : fd_(fd), start_(start), length_(length) {}

    std::uint64_t length() const { return length_; }

    // `size` bytes at `at` from the stretch's start; false past its end or
    // when the file cannot be read.
    bool read(std::uint64_t at, std::size_t size, unsigned char* out) {
        if (at > length_ || size > length_ - at)
            return false;
        // memcpy may not be given the null pointer an empty buffer has.
        if (size == 0)
            return true;
        if (size > Block)
            return preadAll(fd_, out, size, start_ + static_cast<off_t>(at));
        if (at < cacheAt_ || at + size > cacheAt_ + cache_.size()) {
            cache_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(Block, length_ - at)));
            cacheAt_ = at;
            if (!preadAll(fd_, cache_.data(), cache_.size(), start_ + static_cast<off_t>(at))) {
                cache_.clear();
                return false;
            }
        }
        std::memcpy(out, cache_.data() + (at - cacheAt_), size);
        return true;
    }

private:
    int fd_;
    off_t start_;
    std::uint64_t length_;
    std::vector<unsigned char> cache_;
    std::uint64_t cacheAt_ = 0;
};

} // namespace mp3play::tags
