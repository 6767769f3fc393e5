#include "mp3play/Mp3Play.h"

#include "mp3play/AudioThread.h"
#include "mp3play/Channel.h"
#include "mp3play/LengthScanner.h"
#include "mp3play/Locks.h"
#include "mp3play/OutputChain.h"
#include "mp3play/StorageWait.h"
#include "mp3play/Track.h"

#include <chrono>
#include <cstdint>
#include <mpg123.h>
#include <mutex>
#include <thread>

namespace mp3play {

namespace {

using Clock = std::chrono::steady_clock;

// The longest the caller's thread waits for the audio thread to end.
constexpr auto QuitWait = std::chrono::milliseconds(300);

} // namespace

// [caller's thread] Every member; the threads it starts run audioThread,
// ReadAhead::run and LengthScan::run.
struct Mp3Play::Impl {
    explicit Impl(const Options& options) : drivers(parseDrivers(options.drivers)) {
        // Before any thread that may outlive the engine runs this code.
        keepEngineLoaded();
        static std::once_flag initialised;
        std::call_once(initialised, [] { mpg123_init(); });
        Lock lock(callerMutex);
        audio = std::thread(audioThread, channel, drivers);
    }

    // Waits a bounded time for the audio thread: one stuck in a device that
    // hangs is left behind with what it owns, and ends with the process.
    // The track's scan and reader are never waited for.
    ~Impl() {
        Lock lock(callerMutex);
        post({Command::Quit, nullptr, 0});
        bool ended = false;
        {
            Lock channelLock(channel->mutex);
            ended = channelLock.waitFor(
                channel->exitedWake, QuitWait,
                [this]() REQUIRES(callerMutex, channel->mutex) { return channel->exited; });
        }
        if (ended)
            audio.join();
        else
            audio.detach();
        scan.reset();
        releaseTrackUntil(std::move(track), storageDeadline());
    }

    void post(Command command) REQUIRES(callerMutex) { channel->post(std::move(command)); }

    void stopLocked() REQUIRES(callerMutex) {
        if (playGeneration != 0)
            post({Command::Stop, nullptr, 0});
        playGeneration = 0;
        paused = false;
    }

    void closeLocked(StorageDeadline deadline = storageDeadline()) REQUIRES(callerMutex) {
        stopLocked();
        scan.reset();
        releaseTrackUntil(std::move(track), deadline);
    }

    bool audioEnded() const REQUIRES(callerMutex) {
        Lock lock(channel->mutex);
        return channel->exited;
    }

    // An audio thread whose main loop failed has ended: nothing it was
    // given plays, and the next Play starts a new one.
    void restartAudioIfEnded() REQUIRES(callerMutex) {
        if (!audioEnded())
            return;
        audio.join();
        channel = std::make_shared<Channel>();
        audio = std::thread(audioThread, channel, drivers);
    }

    bool playingLocked() const REQUIRES(callerMutex) {
        return track && playGeneration != 0 && channel->finished.load() < playGeneration &&
               !audioEnded();
    }

    const Drivers drivers;

    // Guards what follows; the caller's thread alone takes it, and takes
    // it first (Locks.h: callerMutex before a channel's mutex).
    mutable Mutex callerMutex ACQUIRED_BEFORE(channel->mutex);
    // Replaced when an audio thread ended by itself.
    std::shared_ptr<Channel> channel GUARDED_BY(callerMutex) = std::make_shared<Channel>();
    std::thread audio GUARDED_BY(callerMutex);
    std::shared_ptr<Track> track GUARDED_BY(callerMutex);
    std::unique_ptr<LengthScan> scan GUARDED_BY(callerMutex);
    std::uint64_t lastGeneration GUARDED_BY(callerMutex) = 0;
    std::uint64_t playGeneration GUARDED_BY(callerMutex) = 0; // of the running Play; 0 when none
    bool paused GUARDED_BY(callerMutex) = false;
};

// [caller's thread] Every member of Mp3Play: the thread that made the
// engine, or any one thread at a time.

Mp3Play::Mp3Play() : Mp3Play(Options{}) {}

Mp3Play::Mp3Play(Options options) : impl_(std::make_unique<Impl>(options)) {}

Mp3Play::~Mp3Play() = default;

int Mp3Play::openFile(const std::string& path) {
    Lock lock(impl_->callerMutex);
    const StorageDeadline deadline = storageDeadline();
    impl_->closeLocked(deadline);
    int result = status::Ok;
    auto track = openTrackUntil(path, &result, deadline);
    if (!track)
        return result;
    impl_->scan = LengthScan::start(track);
    impl_->track = std::move(track);
    return status::Ok;
}

void Mp3Play::play() {
    Lock lock(impl_->callerMutex);
    if (!impl_->track)
        return;
    impl_->restartAudioIfEnded();
    impl_->playGeneration = ++impl_->lastGeneration;
    impl_->paused = false;
    // A Play on a file system with too many workers stuck gets no reader:
    // it ends at once, and the file reads as open and not playing.
    impl_->post({Command::Play, TrackFeed::start(impl_->track, impl_->channel->wakeFd),
                 impl_->playGeneration});
}

void Mp3Play::pause() {
    Lock lock(impl_->callerMutex);
    if (!impl_->playingLocked())
        return;
    impl_->paused = !impl_->paused;
    impl_->post({impl_->paused ? Command::Pause : Command::Resume, nullptr, 0});
}

void Mp3Play::stop() {
    Lock lock(impl_->callerMutex);
    impl_->stopLocked();
}

void Mp3Play::closeFile() {
    Lock lock(impl_->callerMutex);
    impl_->closeLocked();
}

double Mp3Play::lengthSeconds() const {
    Lock lock(impl_->callerMutex);
    return impl_->track ? impl_->track->lengthSeconds.load() : 0.0;
}

bool Mp3Play::lengthIsFinal() const {
    Lock lock(impl_->callerMutex);
    return impl_->track && impl_->track->lengthFinal.load();
}

std::u16string Mp3Play::titleText() const {
    Lock lock(impl_->callerMutex);
    return impl_->track ? impl_->track->tags.title : std::u16string();
}

std::u16string Mp3Play::artistText() const {
    Lock lock(impl_->callerMutex);
    return impl_->track ? impl_->track->tags.artist : std::u16string();
}

std::u16string Mp3Play::albumText() const {
    Lock lock(impl_->callerMutex);
    return impl_->track ? impl_->track->tags.album : std::u16string();
}

std::u16string Mp3Play::extraTagText() const {
    Lock lock(impl_->callerMutex);
    return impl_->track ? impl_->track->tags.year : std::u16string();
}

Mp3Play::State Mp3Play::state() const {
    Lock lock(impl_->callerMutex);
    if (!impl_->track)
        return State::Idle;
    if (!impl_->playingLocked())
        return State::Open;
    return impl_->paused ? State::Paused : State::Playing;
}

} // namespace mp3play
