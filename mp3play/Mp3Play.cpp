#include "mp3play/Mp3Play.h"

#include "mp3play/LengthScanner.h"
#include "mp3play/Track.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mpg123.h>
#include <mutex>
#include <out123.h>
#include <thread>
#include <vector>

namespace mp3play {

namespace {

using Clock = std::chrono::steady_clock;

struct Command {
    enum Kind { Play, Pause, Resume, Stop, Quit } kind;
    std::shared_ptr<Track> track;
    std::uint64_t generation = 0;
};

// About one frame of stereo audio per write, so the audio thread comes back
// to its commands often while the device's buffer is full.
constexpr std::size_t ChunkBytes = 1152 * 2 * 2;

// A stream that keeps decoding to nothing is broken; stop reading it.
constexpr int MaxEmptyReads = 10000;

// Everything the audio thread owns. Only that thread touches it.
class AudioPlayer {
public:
    AudioPlayer(std::string drivers, std::atomic<std::uint64_t>& finished)
        : drivers_(std::move(drivers)), finished_(finished), buffer_(ChunkBytes) {}

    ~AudioPlayer() {
        stopPlayback();
        if (output_)
            out123_del(output_);
    }

    bool active() const { return track_ != nullptr && !paused_; }
    bool waiting() const { return draining_; }
    Clock::time_point deadline() const { return drainDeadline_; }

    void handle(const Command& command) {
        switch (command.kind) {
        case Command::Play:
            stopPlayback();
            start(command.track, command.generation);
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

    // One step of playback: decode and write a chunk, or end a drain whose
    // time has come.
    void step() {
        if (draining_) {
            if (Clock::now() >= drainDeadline_)
                endDrain();
            return;
        }
        size_t done = 0;
        const int rc = mpg123_read(decoder_, buffer_.data(), buffer_.size(), &done);
        if (rc == MPG123_NEW_FORMAT) {
            changeFormat();
            return;
        }
        // The last audio can come together with MPG123_DONE: play it first.
        if (done > 0) {
            emptyReads_ = 0;
            if (!formatReady_ && !changeFormat())
                return;
            if (!write(done)) {
                finish();
                return;
            }
        } else if (rc == MPG123_OK && ++emptyReads_ > MaxEmptyReads) {
            beginDrain(false);
            return;
        }
        if (rc != MPG123_OK)
            beginDrain(false);
    }

private:
    void start(const std::shared_ptr<Track>& track, std::uint64_t generation) {
        generation_ = generation;
        decoder_ = newDecoder();
        reader_ = PreadReader{track->fd, 0, track->size, nullptr};
        if (!decoder_ || !openDecoder(decoder_, &reader_)) {
            finish();
            return;
        }
        if (!output_) {
            output_ = out123_new();
            if (!output_) {
                finish();
                return;
            }
            out123_param_int(output_, OUT123_ADD_FLAGS, OUT123_QUIET);
            out123_param_string(output_, OUT123_NAME, "mp3play");
        }
        // Opened at every Play, so a sound server that came up since the
        // last one is found.
        if (out123_open(output_, drivers_.c_str(), nullptr) != OUT123_OK) {
            finish();
            return;
        }
        outputOpen_ = true;
        track_ = track;
        paused_ = false;
        draining_ = false;
        formatPending_ = false;
        formatReady_ = false;
        writing_ = false;
        emptyReads_ = 0;
    }

    bool changeFormat() {
        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_getformat(decoder_, &rate, &channels, &encoding) != MPG123_OK || rate <= 0) {
            finish();
            return false;
        }
        if (formatReady_ && rate == rate_ && channels == channels_)
            return true;
        if (formatReady_ && unplayedFrames() > 0) {
            // Let what is queued in the old format play out before the
            // device is reopened; stopping it at once would block on it.
            rateNext_ = rate;
            channelsNext_ = channels;
            beginDrain(true);
            return false;
        }
        return startOutput(rate, channels);
    }

    bool startOutput(long rate, int channels) {
        if (out123_start(output_, rate, channels, MPG123_ENC_SIGNED_16) != OUT123_OK) {
            finish();
            return false;
        }
        rate_ = rate;
        channels_ = channels;
        frameBytes_ = channels * 2;
        formatReady_ = true;
        writing_ = false;
        return true;
    }

    bool write(size_t bytes) {
        const auto before = Clock::now();
        if (!writing_) {
            writing_ = true;
            firstWrite_ = before;
            framesWritten_ = 0;
            started_ = false;
        }
        const size_t played = out123_play(output_, buffer_.data(), bytes);
        const auto after = Clock::now();
        const std::int64_t frames = static_cast<std::int64_t>(played / frameBytes_);
        framesWritten_ += frames;
        // The first write that has to wait finds the device's buffer full
        // and the device draining it: from then on it plays in real time,
        // having just played about the room this write needed.
        if (!started_ && after - before > std::chrono::milliseconds(5)) {
            started_ = true;
            anchor_ = after;
            framesAtAnchor_ = frames;
        }
        return played == bytes;
    }

    // Frames given to the device that it has not played yet. The device's
    // buffer can hold seconds, and out123 does not tell how far it got, so
    // this is reckoned from the clock.
    std::int64_t unplayedFrames() const {
        if (!writing_ || rate_ <= 0)
            return 0;
        if (!started_)
            return framesWritten_;
        const double elapsed = std::chrono::duration<double>(Clock::now() - anchor_).count();
        const auto played =
            framesAtAnchor_ + static_cast<std::int64_t>(elapsed * static_cast<double>(rate_));
        return std::clamp<std::int64_t>(framesWritten_ - played, 0, framesWritten_);
    }

    void beginDrain(bool forFormat) {
        formatPending_ = forFormat;
        if (!writing_) {
            endDrain();
            return;
        }
        draining_ = true;
        // Wait, answering commands, until the device should have played
        // everything; closing it then waits on whatever little is left.
        auto seconds = [this](std::int64_t frames) {
            return std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(static_cast<double>(frames) / rate_));
        };
        if (started_)
            drainDeadline_ = Clock::now() + seconds(unplayedFrames());
        else // it never had to wait: its buffer holds the whole track
            drainDeadline_ = firstWrite_ + seconds(framesWritten_) + std::chrono::milliseconds(300);
    }

    void endDrain() {
        draining_ = false;
        if (formatPending_) {
            formatPending_ = false;
            startOutput(rateNext_, channelsNext_);
            return;
        }
        // Played to its end: let the device finish what it holds.
        finish(false);
    }

    void pause() {
        if (!track_ || paused_)
            return;
        const std::int64_t unplayed = unplayedFrames();
        out123_drop(output_);
        out123_pause(output_);
        paused_ = true;
        writing_ = false;
        if (formatPending_) {
            // Seeking back would cross the change of format; resume after it.
            draining_ = false;
            formatPending_ = false;
            startOutput(rateNext_, channelsNext_);
            out123_pause(output_);
            return;
        }
        draining_ = false;
        // Resume where the listener stopped hearing, not where decoding got.
        const off_t position = mpg123_tell(decoder_);
        if (position >= 0 && unplayed > 0)
            mpg123_seek(decoder_, std::max<off_t>(0, position - unplayed), SEEK_SET);
    }

    void resume() {
        if (!track_ || !paused_)
            return;
        out123_continue(output_);
        paused_ = false;
        writing_ = false;
    }

    void finish(bool drop = true) {
        stopPlayback(drop);
        finished_.store(generation_);
    }

    void stopPlayback(bool drop = true) {
        if (outputOpen_) {
            // Drop first: closing a live device waits until its buffer has
            // played.
            if (drop)
                out123_drop(output_);
            out123_stop(output_);
            out123_close(output_);
            outputOpen_ = false;
        }
        if (decoder_) {
            mpg123_close(decoder_);
            mpg123_delete(decoder_);
            decoder_ = nullptr;
        }
        track_.reset();
        paused_ = false;
        draining_ = false;
        formatPending_ = false;
        formatReady_ = false;
        writing_ = false;
    }

    const std::string drivers_;
    std::atomic<std::uint64_t>& finished_;
    std::vector<unsigned char> buffer_;

    std::shared_ptr<Track> track_;
    std::uint64_t generation_ = 0;
    mpg123_handle* decoder_ = nullptr;
    PreadReader reader_;
    out123_handle* output_ = nullptr;
    bool outputOpen_ = false;
    bool paused_ = false;
    bool draining_ = false;
    bool formatPending_ = false;
    bool formatReady_ = false;
    long rate_ = 0;
    int channels_ = 0;
    int frameBytes_ = 4;
    long rateNext_ = 0;
    int channelsNext_ = 0;
    bool writing_ = false; // since the output (re)started
    bool started_ = false; // the device is known to be playing
    Clock::time_point firstWrite_;
    Clock::time_point anchor_;
    std::int64_t framesAtAnchor_ = 0;
    std::int64_t framesWritten_ = 0;
    Clock::time_point drainDeadline_;
    int emptyReads_ = 0;
};

} // namespace

struct Mp3Play::Impl {
    explicit Impl(Options given) : options(std::move(given)) {
        static std::once_flag initialised;
        std::call_once(initialised, [] { mpg123_init(); });
        audioThread = std::thread([this] { audioLoop(); });
    }

    ~Impl() {
        post({Command::Quit, nullptr, 0});
        audioThread.join();
        scanner.reset();
    }

    void post(Command command) {
        {
            std::lock_guard lock(queueMutex);
            // A Play or a Stop makes what is still queued moot. Left there, a
            // caller that starts and stops faster than the sound device opens
            // piles up commands, and every queued Play keeps its file open.
            if (command.kind == Command::Play || command.kind == Command::Stop)
                std::erase_if(queue,
                              [](const Command& queued) { return queued.kind != Command::Quit; });
            queue.push_back(std::move(command));
        }
        queueWake.notify_one();
    }

    void audioLoop() {
        AudioPlayer player(options.drivers, finishedGeneration);
        for (;;) {
            Command command;
            bool have = false;
            {
                std::unique_lock lock(queueMutex);
                auto pending = [this] {
                    return !queue.empty();
                };
                if (player.waiting())
                    queueWake.wait_until(lock, player.deadline(), pending);
                else if (!player.active())
                    queueWake.wait(lock, pending);
                if (!queue.empty()) {
                    command = std::move(queue.front());
                    queue.pop_front();
                    have = true;
                }
            }
            if (have) {
                player.handle(command);
                if (command.kind == Command::Quit)
                    return;
                continue;
            }
            if (player.active())
                player.step();
        }
    }

    void stopLocked() {
        if (playGeneration != 0)
            post({Command::Stop, nullptr, 0});
        playGeneration = 0;
        paused = false;
    }

    void closeLocked() {
        stopLocked();
        if (track) {
            track->cancelled = true;
            track.reset();
        }
    }

    bool playingLocked() const {
        return track && playGeneration != 0 && finishedGeneration.load() < playGeneration;
    }

    const Options options;
    std::unique_ptr<LengthScanner> scanner = std::make_unique<LengthScanner>();

    mutable std::mutex callerMutex;
    std::shared_ptr<Track> track;
    std::uint64_t lastGeneration = 0;
    std::uint64_t playGeneration = 0; // of the running Play; 0 when none
    bool paused = false;
    std::atomic<std::uint64_t> finishedGeneration{0};

    std::mutex queueMutex;
    std::condition_variable queueWake;
    std::deque<Command> queue;
    std::thread audioThread;
};

Mp3Play::Mp3Play() : Mp3Play(Options{}) {}

Mp3Play::Mp3Play(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Mp3Play::~Mp3Play() = default;

int Mp3Play::openFile(const std::string& path) {
    std::lock_guard lock(impl_->callerMutex);
    impl_->closeLocked();
    int result = status::Ok;
    auto track = openTrack(path, &result);
    if (!track)
        return result;
    // Counted also when a header gave the length: a cut-off download still
    // carries the header of the whole file.
    impl_->scanner->enqueue(track);
    impl_->track = std::move(track);
    return status::Ok;
}

void Mp3Play::play() {
    std::lock_guard lock(impl_->callerMutex);
    if (!impl_->track)
        return;
    impl_->playGeneration = ++impl_->lastGeneration;
    impl_->paused = false;
    impl_->post({Command::Play, impl_->track, impl_->playGeneration});
}

void Mp3Play::pause() {
    std::lock_guard lock(impl_->callerMutex);
    if (!impl_->playingLocked())
        return;
    impl_->paused = !impl_->paused;
    impl_->post({impl_->paused ? Command::Pause : Command::Resume, nullptr, 0});
}

void Mp3Play::stop() {
    std::lock_guard lock(impl_->callerMutex);
    impl_->stopLocked();
}

void Mp3Play::closeFile() {
    std::lock_guard lock(impl_->callerMutex);
    impl_->closeLocked();
}

double Mp3Play::lengthSeconds() const {
    std::lock_guard lock(impl_->callerMutex);
    return impl_->track ? impl_->track->lengthSeconds.load() : 0.0;
}

bool Mp3Play::lengthIsFinal() const {
    std::lock_guard lock(impl_->callerMutex);
    return impl_->track && impl_->track->lengthFinal.load();
}

std::u16string Mp3Play::titleText() const {
    std::lock_guard lock(impl_->callerMutex);
    return impl_->track ? impl_->track->tags.title : std::u16string();
}

std::u16string Mp3Play::artistText() const {
    std::lock_guard lock(impl_->callerMutex);
    return impl_->track ? impl_->track->tags.artist : std::u16string();
}

std::u16string Mp3Play::albumText() const {
    std::lock_guard lock(impl_->callerMutex);
    return impl_->track ? impl_->track->tags.album : std::u16string();
}

std::u16string Mp3Play::extraTagText() const {
    std::lock_guard lock(impl_->callerMutex);
    return impl_->track ? impl_->track->tags.year : std::u16string();
}

Mp3Play::State Mp3Play::state() const {
    std::lock_guard lock(impl_->callerMutex);
    if (!impl_->track)
        return State::Idle;
    if (!impl_->playingLocked())
        return State::Open;
    return impl_->paused ? State::Paused : State::Playing;
}

} // namespace mp3play
