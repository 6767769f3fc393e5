#pragma once

// Measures the exact length of files whose first frames only allow an
// estimate, one file at a time, on a thread of its own. A closed track's
// scan stops at its next read.

#include "mp3play/Locks.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <thread>

namespace mp3play {

struct Track;

class LengthScanner {
public:
    LengthScanner();
    // Cancels what is queued or running and waits for the thread a bounded
    // time: one inside a read that hangs is left behind with what it owns.
    ~LengthScanner();
    LengthScanner(const LengthScanner&) = delete;
    LengthScanner& operator=(const LengthScanner&) = delete;

    void enqueue(std::shared_ptr<Track> track);

private:
    // Shared with the thread, so that one left behind still has it.
    struct Queue {
        // Held only to move the queue: never while a file is read.
        Mutex mutex;
        std::condition_variable_any wake;
        std::deque<std::shared_ptr<Track>> jobs GUARDED_BY(mutex);
        std::shared_ptr<Track> running GUARDED_BY(mutex);
        bool quit GUARDED_BY(mutex) = false;
        bool ended GUARDED_BY(mutex) = false;
        std::condition_variable_any endedWake;
    };

    static void run(std::shared_ptr<Queue> queue);

    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::thread thread_;
};

} // namespace mp3play
