#include "mp3play/Out123Output.h"

#include <algorithm>
#include <mpg123.h>

namespace mp3play {

namespace {

// About four frames of stereo audio per write: the thread comes back to its
// commands within a few milliseconds while the device's buffer is full.
constexpr std::size_t ChunkBytes = 4 * 1152 * 2 * 2;

} // namespace

Out123Output::Out123Output(std::string drivers)
    : drivers_(std::move(drivers)), buffer_(ChunkBytes) {}

Out123Output::~Out123Output() {
    if (started_)
        out123_drop(output_);
    close();
    if (output_)
        out123_del(output_);
}

void Out123Output::close() {
    if (open_) {
        out123_stop(output_);
        out123_close(output_);
    }
    open_ = false;
    started_ = false;
    paused_ = false;
    finishing_ = false;
    writing_ = false;
}

bool Out123Output::begin(long rate, int channels) {
    finishing_ = false;
    paused_ = false;
    writing_ = false;
    if (started_ && rate == rate_ && channels == channels_)
        return true;
    if (!output_) {
        output_ = out123_new();
        if (!output_)
            return false;
        out123_param_int(output_, OUT123_ADD_FLAGS, OUT123_QUIET);
        out123_param_string(output_, OUT123_NAME, "mp3play");
    }
    if (started_) {
        out123_stop(output_);
        started_ = false;
    }
    if (!open_) {
        if (out123_open(output_, drivers_.c_str(), nullptr) != OUT123_OK)
            return false;
        open_ = true;
    }
    if (out123_start(output_, rate, channels, MPG123_ENC_SIGNED_16) != OUT123_OK) {
        // Closed, so the next begin opens the device afresh and sees what
        // changed in its configuration.
        close();
        return false;
    }
    started_ = true;
    rate_ = rate;
    channels_ = channels;
    frameBytes_ = static_cast<std::size_t>(channels) * 2;
    return true;
}

std::size_t Out123Output::room() {
    return started_ && !paused_ && !finishing_ ? buffer_.size() : 0;
}

unsigned char* Out123Output::buffer(std::size_t* bytes) {
    *bytes = std::min(*bytes, buffer_.size());
    return buffer_.data();
}

bool Out123Output::commit(std::size_t bytes) {
    if (bytes == 0)
        return true;
    const auto before = Clock::now();
    if (!writing_) {
        writing_ = true;
        firstWrite_ = before;
        framesWritten_ = 0;
        playing_ = false;
    }
    const std::size_t played = out123_play(output_, buffer_.data(), bytes);
    const auto after = Clock::now();
    const auto frames = static_cast<std::int64_t>(played / frameBytes_);
    framesWritten_ += frames;
    // The first write that has to wait finds the device's buffer full and
    // the device draining it: from then on it plays in real time, having
    // just played about the room this write needed.
    if (!playing_ && after - before > std::chrono::milliseconds(5)) {
        playing_ = true;
        anchor_ = after;
        framesAtAnchor_ = frames;
    }
    return played == bytes;
}

std::int64_t Out123Output::unplayedFrames() const {
    if (!writing_ || rate_ <= 0)
        return 0;
    if (!playing_)
        return framesWritten_;
    const double elapsed = std::chrono::duration<double>(Clock::now() - anchor_).count();
    const auto played =
        framesAtAnchor_ + static_cast<std::int64_t>(elapsed * static_cast<double>(rate_));
    return std::clamp<std::int64_t>(framesWritten_ - played, 0, framesWritten_);
}

std::int64_t Out123Output::pause() {
    if (!started_ || paused_)
        return 0;
    const std::int64_t unplayed = unplayedFrames();
    out123_drop(output_);
    out123_pause(output_);
    paused_ = true;
    finishing_ = false;
    writing_ = false;
    return unplayed;
}

void Out123Output::resume() {
    if (!paused_)
        return;
    out123_continue(output_);
    paused_ = false;
}

// Closed while nothing plays: a sound card without a mixer serves one
// program at a time.
void Out123Output::drop() {
    if (started_)
        out123_drop(output_);
    close();
}

// Waits, answering commands, until the device should have played
// everything; finished() then lets it play whatever little is left.
void Out123Output::finish() {
    finishing_ = true;
    auto seconds = [this](std::int64_t frames) {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(frames) / rate_));
    };
    if (!writing_ || rate_ <= 0)
        deadline_ = Clock::now();
    else if (playing_)
        deadline_ = Clock::now() + seconds(unplayedFrames());
    else // it never had to wait: its buffer holds the whole track
        deadline_ = firstWrite_ + seconds(framesWritten_) + std::chrono::milliseconds(300);
}

bool Out123Output::finished() {
    if (!finishing_ || Clock::now() < deadline_)
        return false;
    // What little is left plays out as the device closes.
    close();
    return true;
}

Output::Clock::time_point Out123Output::checkAt() const {
    return finishing_ ? deadline_ : Clock::time_point::max();
}

} // namespace mp3play
