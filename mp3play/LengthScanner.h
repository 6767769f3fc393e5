#pragma once

// Measures the exact length of one track, on a thread of its own
// ("mp3play-length"), one for each opened file: a scan stuck on a share
// delays no other file's length. While the track stays open, its file is
// looked at again every second, and what it has gained is counted on
// (SampleCount.h), so that a file that grows while it plays has its length
// grow with it and is still read only once; one that has shrunk is counted
// anew from its start. Letting go
// of the scan stops it at its next read and is never waited for; one stuck
// in a read is left behind with the track it holds.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace mp3play {

class Detached;
struct Track;

class LengthScan {
public:
    // [caller's thread] Null when the track's file system has too many
    // workers stuck: the length then stays the one the first frames gave.
    static std::unique_ptr<LengthScan> start(const std::shared_ptr<Track>& track);
    // [caller's thread] Cancels; does not wait.
    ~LengthScan();
    LengthScan(const LengthScan&) = delete;
    LengthScan& operator=(const LengthScan&) = delete;

private:
    // Shared with the thread, so that one left behind still has it.
    struct Cancel {
        std::atomic<bool> set{false};
        std::mutex mutex;
        std::condition_variable wake;
    };

    LengthScan() = default;
    // [scanner thread]
    static void run(const std::shared_ptr<Cancel>& cancel, const std::weak_ptr<Track>& open);

    std::shared_ptr<Cancel> cancel_ = std::make_shared<Cancel>();
    std::unique_ptr<Detached> thread_;
};

} // namespace mp3play
