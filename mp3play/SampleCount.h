#pragma once

// The exact length of a track whose file may still be growing, counted as
// its bytes come: each count reads only what the file gained since the
// last one, so a download is read once in all, not once a look. The
// decoder (libmpg123 in feed mode) is kept between counts with the offset
// it reached; it walks the frames without decoding them. What it gives is
// what libmpg123's own scan of the bytes counted so far gives, gapless
// trimming included.

#include <atomic>
#include <sys/types.h>

struct mpg123_handle_struct;
typedef struct mpg123_handle_struct mpg123_handle;

namespace mp3play {

class SampleCount {
public:
    SampleCount() = default;
    ~SampleCount();
    SampleCount(const SampleCount&) = delete;
    SampleCount& operator=(const SampleCount&) = delete;

    // Counts the file's bytes up to `size`, from where the last count ended;
    // from the start again when the file is now smaller than what was
    // counted (cut short, or replaced). Stops at the next read once
    // `cancel` is set, and at a read that fails; reads in bounded chunks.
    void countTo(int fd, off_t size, const std::atomic<bool>* cancel);

    // The length in samples of what has been counted, or -1 before a frame.
    off_t samples() const;

private:
    void restart();

    mpg123_handle* decoder_ = nullptr;
    off_t at_ = 0; // the file offset the next count reads from
    // Past the audio: the decoder gave up on what followed (junk, a damaged
    // stretch), as the whole scan does; nothing after it is read.
    bool ended_ = false;
    off_t frames_ = 0;
    off_t walked_ = 0; // the samples of the frames walked
    // From the first frames' Xing/LAME header: the samples it says the
    // frames hold (0 without one), the encoder's delay and padding (-1
    // without a LAME tag).
    off_t headerSamples_ = 0;
    long delay_ = -1;
    long padding_ = -1;
};

} // namespace mp3play
