#include "mp3play/Mp3Play.h"

#include "mp3play/LengthScanner.h"
#include "mp3play/Locks.h"
#include "mp3play/Out123Output.h"
#include "mp3play/PulseOutput.h"
#include "mp3play/StorageWait.h"
#include "mp3play/Track.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <dlfcn.h>
#include <mpg123.h>
#include <mutex>
#include <pthread.h>
#include <pulse/mainloop.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mp3play {

namespace {

using Clock = std::chrono::steady_clock;

struct Command {
    enum Kind { Play, Pause, Resume, Stop, Quit } kind;
    std::shared_ptr<Track> track;
    std::uint64_t generation = 0;
};

// What the caller's thread and the audio thread share. Owned by both, so
// an audio thread left behind by a closing engine still has it.
struct Channel {
    Channel() : wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Channel() {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    Mutex mutex; // held for moments only
    std::deque<Command> queue GUARDED_BY(mutex);
    bool exited GUARDED_BY(mutex) = false;
    std::condition_variable_any exitedWake;
    // Wakes the audio thread's main loop; an eventfd never makes its
    // writer wait.
    const int wakeFd;
    // The generation of the last Play that ended by itself.
    std::atomic<std::uint64_t> finished{0};
};

// The longest the caller's thread waits for the audio thread to end.
constexpr auto QuitWait = std::chrono::milliseconds(300);

// The largest piece decoded and written at once: one shared-memory block
// of the server's, about 0.37 s of stereo audio.
constexpr std::size_t PieceBytes = 64 * 1024;

// A stream that keeps decoding to nothing is broken; stop reading it.
constexpr int MaxEmptyReads = 10000;

// The output names: "pulse" is the sound server, through libpulse on the
// audio thread's main loop, tried first; the rest go to libout123 in their
// order.
struct Drivers {
    bool pulse = false;
    std::string others;
};

Drivers parseDrivers(const std::string& list) {
    Drivers drivers;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        const std::string name = list.substr(start, end - start);
        if (name == "pulse")
            drivers.pulse = true;
        else if (!name.empty())
            drivers.others += (drivers.others.empty() ? "" : ",") + name;
        start = end + 1;
    }
    return drivers;
}

// [audio thread] Decodes the track of the running Play into an output.
// Everything it holds is its own, but the track, shared with the caller.
class AudioPlayer {
public:
    AudioPlayer(const Drivers& drivers, pa_mainloop_api* loop, std::atomic<std::uint64_t>& done)
        : finished_(done) {
        if (drivers.pulse)
            pulse_ = std::make_unique<PulseOutput>(loop);
        if (!drivers.others.empty())
            others_ = std::make_unique<Out123Output>(drivers.others);
    }

    ~AudioPlayer() { stopPlayback(); }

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

    // Decodes as much as the output takes now, and moves on when it has
    // played out or gone.
    void work() {
        if (phase_ == Phase::Idle || phase_ == Phase::Paused)
            return;
        if (output_->failed()) {
            // A server that went before this Play gave it anything: the
            // next output in the list may still play it.
            if (output_ == pulse_.get() && !committed_ && others_ &&
                others_->begin(rate_, channels_)) {
                output_ = others_.get();
            } else {
                finish();
                return;
            }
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
            phase_ = Phase::Playing;
        }
        fill();
    }

    // How long the main loop may sleep: until an event, unless a blocking
    // output wants its next buffer or its drain deadline.
    int timeoutUs() const {
        if (phase_ == Phase::Idle || phase_ == Phase::Paused)
            return -1;
        if (output_->blocks() && phase_ == Phase::Playing)
            return 0;
        const auto at = output_->checkAt();
        if (at == Clock::time_point::max())
            return more_ ? 0 : -1;
        const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(at - Clock::now());
        return static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 1'000'000));
    }

private:
    enum class Phase { Idle, Playing, Paused, Switching, Ending };

    void start(const std::shared_ptr<Track>& track, std::uint64_t generation) {
        generation_ = generation;
        decoder_ = newDecoder();
        reader_ = PreadReader{track->fd, 0, track->size, nullptr};
        int encoding = 0;
        if (!decoder_ || !openDecoder(decoder_, &reader_) ||
            mpg123_getformat(decoder_, &rate_, &channels_, &encoding) != MPG123_OK || rate_ <= 0) {
            finish();
            return;
        }
        track_ = track;
        committed_ = false;
        emptyReads_ = 0;
        output_ = nullptr;
        if (pulse_) {
            pulse_->reconnect();
            pulse_->setMediaName(track->mediaName);
            if (pulse_->begin(rate_, channels_))
                output_ = pulse_.get();
        }
        if (!output_ && others_ && others_->begin(rate_, channels_))
            output_ = others_.get();
        if (!output_) {
            finish();
            return;
        }
        phase_ = Phase::Playing;
    }

    void fill() {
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
            if (rc == MPG123_NEW_FORMAT) {
                if (!changeFormat())
                    return;
            } else if (rc != MPG123_OK) {
                output_->finish();
                phase_ = Phase::Ending;
                return;
            }
            if (output_->blocks())
                return;
        }
        more_ = true;
    }

    bool changeFormat() {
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
            phase_ = Phase::Switching;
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

    void pause() {
        if (phase_ == Phase::Idle || phase_ == Phase::Paused)
            return;
        const std::int64_t unheard = output_->pause();
        pausedIn_ = phase_;
        phase_ = Phase::Paused;
        // An output that lost what it held resumes where the listener
        // stopped hearing, not where decoding got.
        const off_t position = mpg123_tell(decoder_);
        if (unheard > 0 && position >= 0 && pausedIn_ != Phase::Switching) {
            mpg123_seek(decoder_, std::max<off_t>(0, position - unheard), SEEK_SET);
            pausedIn_ = Phase::Playing;
        }
    }

    void resume() {
        if (phase_ != Phase::Paused)
            return;
        output_->resume();
        phase_ = pausedIn_;
        // An output that lost what it held on pausing has its end to wait
        // for anew.
        if (phase_ == Phase::Ending || phase_ == Phase::Switching)
            output_->finish();
    }

    // Played to its end, or could not play: the caller sees the file open
    // and not playing.
    void finish() {
        stopPlayback();
        finished_.store(generation_);
    }

    void stopPlayback() {
        if (output_)
            output_->drop();
        output_ = nullptr;
        if (decoder_) {
            mpg123_close(decoder_);
            mpg123_delete(decoder_);
            decoder_ = nullptr;
        }
        track_.reset();
        phase_ = Phase::Idle;
        more_ = false;
    }

    std::atomic<std::uint64_t>& finished_;
    std::unique_ptr<PulseOutput> pulse_;
    std::unique_ptr<Out123Output> others_;
    Output* output_ = nullptr;

    std::shared_ptr<Track> track_;
    std::uint64_t generation_ = 0;
    mpg123_handle* decoder_ = nullptr;
    PreadReader reader_;
    Phase phase_ = Phase::Idle;
    Phase pausedIn_ = Phase::Playing;
    long rate_ = 0;
    int channels_ = 0;
    long rateNext_ = 0;
    int channelsNext_ = 0;
    bool committed_ = false; // audio given to the output in this format
    bool more_ = false;      // the output had room left after a fill
    int emptyReads_ = 0;
};

// [audio thread]
void onWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void*) {
    eventfd_t count = 0;
    (void)::eventfd_read(fd, &count);
}

// [audio thread] Its body. It owns the main loop, the outputs and the
// decoder; of the engine it touches the channel alone, which it shares.
void audioThread(std::shared_ptr<Channel> channel, Drivers drivers) {
    pthread_setname_np(pthread_self(), "mp3play-audio");
    pa_mainloop* loop = pa_mainloop_new();
    pa_mainloop_api* api = loop ? pa_mainloop_get_api(loop) : nullptr;
    pa_io_event* wake = api && channel->wakeFd >= 0
                            ? api->io_new(api, channel->wakeFd, PA_IO_EVENT_INPUT, &onWake, nullptr)
                            : nullptr;
    // With no eventfd to be woken by (the process ran out of descriptors),
    // the queue is looked at every 20 ms instead.
    constexpr int UnwokenUs = 20'000;
    if (api) {
        AudioPlayer player(drivers, api, channel->finished);
        std::vector<Command> commands;
        bool quit = false;
        while (!quit) {
            {
                Lock lock(channel->mutex);
                commands.assign(std::make_move_iterator(channel->queue.begin()),
                                std::make_move_iterator(channel->queue.end()));
                channel->queue.clear();
            }
            for (const auto& command : commands) {
                player.handle(command);
                quit = quit || command.kind == Command::Quit;
            }
            commands.clear();
            if (quit)
                break;
            player.work();
            int timeout = player.timeoutUs();
            if (!wake && (timeout < 0 || timeout > UnwokenUs))
                timeout = UnwokenUs;
            if (pa_mainloop_prepare(loop, timeout) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0)
                break;
        }
    }
    if (wake)
        api->io_free(wake);
    if (loop)
        pa_mainloop_free(loop);
    Lock lock(channel->mutex);
    channel->exited = true;
    channel->exitedWake.notify_all();
}

// [caller's thread] A thread left running past its engine runs code of this
// module: the module stays mapped until the process ends, whoever unloads it.
void keepThisModuleLoaded() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&keepThisModuleLoaded), &info) != 0 && info.dli_fname)
        (void)::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace

// [caller's thread] Every member; the threads it starts run audioThread
// and LengthScanner::run.
struct Mp3Play::Impl {
    explicit Impl(const Options& options) : drivers(parseDrivers(options.drivers)) {
        static std::once_flag initialised;
        std::call_once(initialised, [] { mpg123_init(); });
        audio = std::thread(audioThread, channel, drivers);
    }

    // Waits a bounded time for the audio thread: one stuck in a device that
    // hangs is left behind with what it owns, and ends with the process.
    ~Impl() {
        post({Command::Quit, nullptr, 0});
        bool ended = false;
        {
            Lock lock(channel->mutex);
            ended = lock.waitFor(channel->exitedWake, QuitWait,
                                 [this]() REQUIRES(channel->mutex) { return channel->exited; });
        }
        if (ended) {
            audio.join();
        } else {
            keepThisModuleLoaded();
            audio.detach();
        }
        scanner.reset();
        releaseTrackUntil(std::move(track), Clock::now() + QuitWait);
    }

    void post(Command command) {
        {
            Lock lock(channel->mutex);
            // A Play or a Stop makes what is still queued moot. Left there, a
            // caller that starts and stops faster than the sound device opens
            // piles up commands, and every queued Play keeps its file open.
            if (command.kind == Command::Play || command.kind == Command::Stop)
                std::erase_if(channel->queue,
                              [](const Command& queued) { return queued.kind != Command::Quit; });
            channel->queue.push_back(std::move(command));
        }
        (void)::eventfd_write(channel->wakeFd, 1);
    }

    void stopLocked() REQUIRES(callerMutex) {
        if (playGeneration != 0)
            post({Command::Stop, nullptr, 0});
        playGeneration = 0;
        paused = false;
    }

    void closeLocked(StorageDeadline deadline = storageDeadline()) REQUIRES(callerMutex) {
        stopLocked();
        if (track) {
            track->cancelled = true;
            releaseTrackUntil(std::move(track), deadline);
        }
    }

    bool audioEnded() const {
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
    std::shared_ptr<Channel> channel = std::make_shared<Channel>();
    std::unique_ptr<LengthScanner> scanner = std::make_unique<LengthScanner>();

    // Guards what follows; the caller's thread alone takes it.
    mutable Mutex callerMutex;
    std::shared_ptr<Track> track GUARDED_BY(callerMutex);
    std::uint64_t lastGeneration GUARDED_BY(callerMutex) = 0;
    std::uint64_t playGeneration GUARDED_BY(callerMutex) = 0; // of the running Play; 0 when none
    bool paused GUARDED_BY(callerMutex) = false;

    std::thread audio;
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
    // Counted also when a header gave the length: a cut-off download still
    // carries the header of the whole file.
    impl_->scanner->enqueue(track);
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
    impl_->post({Command::Play, impl_->track, impl_->playGeneration});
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
