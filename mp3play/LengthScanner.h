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
    ~LengthScanner(); // cancels what is queued or running and joins
    LengthScanner(const LengthScanner&) = delete;
    LengthScanner& operator=(const LengthScanner&) = delete;

    void enqueue(std::shared_ptr<Track> track) EXCLUDES(mutex_);

private:
    void run() EXCLUDES(mutex_);

    // Held only to move the queue: never while a file is read.
    Mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::shared_ptr<Track>> jobs_ GUARDED_BY(mutex_);
    std::shared_ptr<Track> running_ GUARDED_BY(mutex_);
    bool quit_ GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

} // namespace mp3play
