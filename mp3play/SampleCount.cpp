#include "mp3play/SampleCount.h"

#include "mp3play/Track.h"

#include <algorithm>
#include <cerrno>
#include <mpg123.h>
#include <unistd.h>
#include <vector>

namespace mp3play {

namespace {

// Reads of this size, as a Play's reader makes them: few round trips on a
// slow share, and bounded memory.
constexpr off_t ChunkBytes = 256 * 1024;

// The decoder's own delay, which libmpg123 adds to the encoder's.
constexpr off_t DecoderDelay = 529;

} // namespace

SampleCount::~SampleCount() {
    restart();
}

void SampleCount::restart() {
    if (decoder_) {
        mpg123_close(decoder_);
        mpg123_delete(decoder_);
    }
    decoder_ = nullptr;
    at_ = 0;
    ended_ = false;
    frames_ = 0;
    walked_ = 0;
    headerSamples_ = 0;
    delay_ = -1;
    padding_ = -1;
}

void SampleCount::countTo(int fd, off_t size, const std::atomic<bool>* cancel) {
    if (size < at_)
        restart();
    if (!decoder_) {
        if (cancel->load())
            return;
        // A tag is stepped over where it says it ends: fed to the decoder,
        // it would be held in memory whole. One that does not end within
        // the file yet waits for a later count.
        const off_t tagEnd = id3v2TagEnd(fd);
        if (tagEnd >= size)
            return;
        decoder_ = newDecoder();
        if (!decoder_)
            return;
        // Walking gaplessly, the decoder would hold back the frames of the
        // encoder's delay; the trimming comes at the end, in samples().
        mpg123_param(decoder_, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
        if (mpg123_open_feed(decoder_) != MPG123_OK) {
            restart();
            return;
        }
        at_ = tagEnd;
    }
    std::vector<unsigned char> chunk;
    while (!ended_ && at_ < size) {
        if (cancel->load())
            return;
        chunk.resize(static_cast<std::size_t>(std::min(ChunkBytes, size - at_)));
        ssize_t got;
        do {
            got = ::pread(fd, chunk.data(), chunk.size(), at_);
        } while (got < 0 && errno == EINTR);
        if (got <= 0)
            return;
        at_ += got;
        if (mpg123_feed(decoder_, chunk.data(), static_cast<size_t>(got)) != MPG123_OK) {
            ended_ = true;
            return;
        }
        for (;;) {
            const int rc = mpg123_framebyframe_next(decoder_);
            if (rc == MPG123_NEED_MORE)
                break;
            if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) {
                ended_ = true;
                break;
            }
            if (frames_++ == 0) {
                // The header has been read with the first frame. Without the
                // file's size the decoder has no estimate to give: its length
                // is then what the header's frame count makes, or else its
                // position (0).
                mpg123_set_filesize(decoder_, 0);
                headerSamples_ = std::max<off_t>(0, mpg123_length(decoder_));
                double unused = 0;
                mpg123_getstate(decoder_, MPG123_ENC_DELAY, &delay_, &unused);
                mpg123_getstate(decoder_, MPG123_ENC_PADDING, &padding_, &unused);
            }
            walked_ += mpg123_spf(decoder_);
        }
    }
}

// What mpg123_scan and mpg123_length give for the same bytes with the
// decoder newDecoder() makes. libmpg123 applies its gapless trimming only to
// the count of its own scan, which needs the whole file to seek in, so its
// arithmetic is repeated here: the header's frames must all be there, else
// nothing is trimmed; with a LAME tag the encoder's delay and padding go,
// and the decoder's delay in place of a padding it covers; with a frame
// count alone, the decoder's delay unless frames follow the counted ones.
off_t SampleCount::samples() const {
    if (frames_ == 0)
        return -1;
    const off_t whole = headerSamples_;
    if (whole <= 0 || whole > walked_)
        return walked_;
    if (delay_ >= 0 && padding_ >= 0)
        return walked_ > whole - padding_ + DecoderDelay ? walked_ - delay_ - padding_
                                                         : walked_ - delay_ - DecoderDelay;
    return walked_ > whole + DecoderDelay ? walked_ : walked_ - DecoderDelay;
}

} // namespace mp3play
