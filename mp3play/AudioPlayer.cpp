#include "mp3play/AudioPlayer.h"

#include "mp3play/Track.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace mp3play {

namespace {

using Clock = std::chrono::steady_clock;

// The largest piece decoded and written at once: one shared-memory block
// of the server's, about 0.37 s of stereo audio.
constexpr std::size_t PieceBytes = 64 * 1024;

// A stream that keeps decoding to nothing is broken; stop reading it.
constexpr int MaxEmptyReads = 10000;

// The most handed from the read-ahead to the decoder at once.
constexpr std::size_t FeedBytes = 64 * 1024;
// Feeds while buffering before the thread looks at its commands again, and
// in all: a stream that gives no format after this much is no audio, and
// the decoder would hold all it was fed.
constexpr int MostFeedsAtOnce = 16;
constexpr int MostFeedsBuffering = 128;

} // namespace

AudioPlayer::AudioPlayer(const Drivers& drivers, pa_mainloop_api* loop,
                         std::atomic<std::uint64_t>& done)
    : finished_(done), outputs_(makeOutputs(drivers, loop)) {}

AudioPlayer::~AudioPlayer() {
    stopPlayback();
    // Last made, first let go.
    while (!outputs_.empty())
        outputs_.pop_back();
}

void AudioPlayer::handle(const Command& command) {
    switch (command.kind) {
    case Command::Play:
        stopPlayback();
        start(command.feed, command.generation);
        break;
    case Command::Pause:
        pause();
        break;
    case Command::Resume:
        resume();
        break;
    case Command::Stop:
    case Command::Quit:
        stopPlayback();
        break;
    }
}

// A move the table does not have is a fault here, and the Play's phase no
// longer says what its output and decoder are doing: kept on, it can hang
// silent for ever with its file held. So, in every build, it is said on
// stderr and the Play ends as a Stop ends it (the move every phase has):
// decoder and output let go, the caller sees the file open and not
// playing, and the next Play starts from a known phase.
bool AudioPlayer::go(PhaseEvent event) {
    if (const std::optional<Phase> next = nextPhase(phase_, event)) {
        phase_ = *next;
        return true;
    }
    std::fprintf(stderr, "mp3play: the phase table has no move from phase %d on event %d\n",
                 static_cast<int>(phase_), static_cast<int>(event));
    finish();
    return false;
}

void AudioPlayer::work() {
    if (phase_ == Phase::Buffering) {
        begin();
        return;
    }
    if (!driving())
        return;
    if (output_->failed()) {
        // A server that went before this Play gave it anything: the next
        // output in the list may still play it.
        Output* next = committed_ ? nullptr : fallbackAfter(output_);
        if (!next) {
            finish();
            return;
        }
        output_ = next;
    }
    if (phase_ == Phase::Ending) {
        if (output_->finished())
            finish();
        return;
    }
    if (phase_ == Phase::Switching) {
        if (!output_->finished())
            return;
        if (!output_->begin(rateNext_, channelsNext_)) {
            finish();
            return;
        }
        rate_ = rateNext_;
        channels_ = channelsNext_;
        committed_ = false;
        if (!go(PhaseEvent::Switched))
            return;
    }
    fill();
}

Output* AudioPlayer::fallbackAfter(const Output* failed) {
    auto next = std::find_if(outputs_.begin(), outputs_.end(),
                             [failed](const auto& output) { return output.get() == failed; });
    while (next != outputs_.end() && ++next != outputs_.end())
        if ((*next)->begin(rate_, channels_))
            return next->get();
    return nullptr;
}

int AudioPlayer::timeoutUs() const {
    if (phase_ == Phase::Buffering)
        return more_ ? 0 : -1; // the reader wakes the thread as it brings more
    if (!driving())
        return -1;
    if (output_->blocks() && phase_ == Phase::Playing)
        return 0;
    const auto at = output_->checkAt();
    if (at == Clock::time_point::max())
        return more_ ? 0 : -1;
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(at - Clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 1'000'000));
}

void AudioPlayer::start(const std::shared_ptr<TrackFeed>& feed, std::uint64_t generation) {
    generation_ = generation;
    decoder_ = feed ? newDecoder() : nullptr;
    if (!decoder_ || mpg123_open_feed(decoder_) != MPG123_OK) {
        finish();
        return;
    }
    feed_ = feed;
    bufferingFeeds_ = 0;
    committed_ = false;
    emptyReads_ = 0;
    output_ = nullptr;
    for (const auto& output : outputs_)
        output->newTrack(feed->mediaName);
    if (go(PhaseEvent::Open))
        begin();
}

bool AudioPlayer::feedDecoder(bool* ended) {
    input_.resize(FeedBytes);
    const std::size_t got = feed_->read->take(input_.data(), input_.size(), ended);
    return got > 0 && mpg123_feed(decoder_, input_.data(), got) == MPG123_OK;
}

void AudioPlayer::begin() {
    more_ = false;
    int encoding = 0;
    int rc = MPG123_NEED_MORE;
    for (int feeds = 0; feeds < MostFeedsAtOnce; ++feeds) {
        rc = mpg123_getformat(decoder_, &rate_, &channels_, &encoding);
        if (rc != MPG123_NEED_MORE)
            break;
        if (++bufferingFeeds_ > MostFeedsBuffering) {
            finish();
            return;
        }
        bool ended = false;
        if (!feedDecoder(&ended)) {
            if (ended)
                finish();
            return; // until the reader brings more
        }
    }
    if (rc == MPG123_NEED_MORE) {
        more_ = true;
        return;
    }
    if (rc != MPG123_OK || rate_ <= 0) {
        finish();
        return;
    }
    for (const auto& output : outputs_) {
        if (output->begin(rate_, channels_)) {
            output_ = output.get();
            break;
        }
    }
    if (!output_) {
        finish();
        return;
    }
    go(PhaseEvent::Start);
}

void AudioPlayer::fill() {
    more_ = false;
    const std::size_t frame = static_cast<std::size_t>(channels_) * 2;
    // Bounded, so that commands are seen between pieces.
    for (int piece = 0; piece < 16; ++piece) {
        std::size_t bytes = std::min(output_->room(), PieceBytes);
        bytes -= bytes % frame;
        if (bytes == 0)
            return;
        unsigned char* data = output_->buffer(&bytes);
        bytes -= bytes % frame;
        if (!data || bytes == 0) {
            output_->commit(0);
            return;
        }
        std::size_t done = 0;
        int rc = mpg123_read(decoder_, data, bytes, &done);
        // The last audio can come together with MPG123_DONE: play it
        // first.
        if (!output_->commit(done)) {
            finish();
            return;
        }
        if (done > 0) {
            committed_ = true;
            emptyReads_ = 0;
        } else if (rc == MPG123_OK && ++emptyReads_ > MaxEmptyReads) {
            rc = MPG123_DONE;
        }
        if (rc == MPG123_NEED_MORE) {
            bool ended = false;
            if (!feedDecoder(&ended)) {
                if (!ended)
                    return; // run dry: the reader wakes the thread
                output_->finish();
                go(PhaseEvent::DecodeEnd);
                return;
            }
        } else if (rc == MPG123_NEW_FORMAT) {
            if (!changeFormat())
                return;
        } else if (rc != MPG123_OK) {
            output_->finish();
            go(PhaseEvent::DecodeEnd);
            return;
        }
        if (output_->blocks())
            return;
    }
    more_ = true;
}

bool AudioPlayer::changeFormat() {
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(decoder_, &rate, &channels, &encoding) != MPG123_OK || rate <= 0) {
        finish();
        return false;
    }
    if (rate == rate_ && channels == channels_)
        return true;
    rateNext_ = rate;
    channelsNext_ = channels;
    if (committed_) {
        // What is queued in the old format plays out first.
        output_->finish();
        go(PhaseEvent::FormatChange);
        return false;
    }
    if (!output_->begin(rate, channels)) {
        finish();
        return false;
    }
    rate_ = rate;
    channels_ = channels;
    return true;
}

void AudioPlayer::pause() {
    if (!can(PhaseEvent::Pause))
        return;
    if (phase_ == Phase::Buffering) {
        go(PhaseEvent::Pause);
        return;
    }
    const std::int64_t unheard = output_->pause();
    if (!go(PhaseEvent::Pause))
        return;
    // An output that lost what it held resumes where the listener
    // stopped hearing, not where decoding got.
    const off_t position = mpg123_tell(decoder_);
    off_t input = 0;
    if (unheard > 0 && position >= 0 && can(PhaseEvent::Rewind) &&
        mpg123_feedseek(decoder_, std::max<off_t>(0, position - unheard), SEEK_SET, &input) >= 0) {
        feed_->read->seek(input);
        go(PhaseEvent::Rewind);
    }
}

void AudioPlayer::resume() {
    if (!can(PhaseEvent::Resume))
        return;
    if (phase_ == Phase::BufferingPaused) {
        go(PhaseEvent::Resume);
        return;
    }
    output_->resume();
    if (!go(PhaseEvent::Resume))
        return;
    // An output that lost what it held on pausing has its end to wait
    // for anew.
    if (phase_ == Phase::Ending || phase_ == Phase::Switching)
        output_->finish();
}

void AudioPlayer::finish() {
    stopPlayback();
    finished_.store(generation_);
}

void AudioPlayer::stopPlayback() {
    if (output_)
        output_->drop();
    output_ = nullptr;
    if (decoder_) {
        mpg123_close(decoder_);
        mpg123_delete(decoder_);
        decoder_ = nullptr;
    }
    // Stops its reader; one stuck in a read is left behind, not waited for.
    feed_.reset();
    go(PhaseEvent::Stop);
    more_ = false;
}

} // namespace mp3play
