#pragma once

// Measures the exact length of files whose first frames only allow an
// estimate, one file at a time, on a thread of its own. A closed track's
// scan stops at its next read.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace mp3play {

struct Track;

class LengthScanner {
public:
    LengthScanner();
    ~LengthScanner(); // cancels what is queued or running and joins
    LengthScanner(const LengthScanner&) = delete;
    LengthScanner& operator=(const LengthScanner&) = delete;

    void enqueue(std::shared_ptr<Track> track);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Track>> jobs_;
    std::shared_ptr<Track> running_;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace mp3play
