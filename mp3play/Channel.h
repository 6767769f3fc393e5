#pragma once

// The command channel between the caller's thread and the audio thread:
// the queue of commands, the eventfd that wakes the audio thread's main
// loop, and what comes back (the finished generation, the exited flag).

#include "mp3play/Locks.h"
#include "mp3play/ReadAhead.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace mp3play {

// A Play carries its feed, not its track: a command dropped anywhere (a
// Play that a Stop makes moot, on the caller's thread under the channel's
// mutex) closes no file.
struct Command {
    enum Kind { Play, Pause, Resume, Stop, Quit } kind;
    std::shared_ptr<TrackFeed> feed;
    std::uint64_t generation = 0;
};

// What the caller's thread and the audio thread share. Owned by both, so
// an audio thread left behind by a closing engine still has it.
struct Channel {
    Channel();
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // [caller's thread] Queues the command and wakes the audio thread.
    void post(Command command) EXCLUDES(mutex);
    // [audio thread] Moves what is queued into `commands`.
    void take(std::vector<Command>& commands) EXCLUDES(mutex);
    // [audio thread] As it ends.
    void markExited() EXCLUDES(mutex);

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

} // namespace mp3play
