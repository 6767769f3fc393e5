#include "mp3play/LengthScanner.h"

#include "mp3play/StorageWait.h"
#include "mp3play/Track.h"

#include <chrono>
#include <mpg123.h>
#include <pthread.h>
#include <vector>

namespace mp3play {

namespace {

// The longest the caller's thread waits for the scanner to end.
constexpr auto EndWait = std::chrono::milliseconds(300);

} // namespace

LengthScanner::LengthScanner() : thread_(run, queue_) {}

// [caller's thread] A scan stops at its next read once cancelled; a read
// that does not come back within EndWait leaves the thread behind.
LengthScanner::~LengthScanner() {
    bool ended = false;
    {
        Lock lock(queue_->mutex);
        queue_->quit = true;
        for (auto& job : queue_->jobs)
            job->cancelled = true;
        if (queue_->running)
            queue_->running->cancelled = true;
        queue_->wake.notify_all();
        ended = lock.waitFor(queue_->endedWake, EndWait,
                             [this]() REQUIRES(queue_->mutex) { return queue_->ended; });
    }
    if (ended) {
        thread_.join();
    } else {
        keepEngineLoaded();
        thread_.detach();
    }
}

// [caller's thread]
void LengthScanner::enqueue(std::shared_ptr<Track> track) {
    std::vector<std::shared_ptr<Track>> closed;
    {
        Lock lock(queue_->mutex);
        // Closed files are let go now, not when the scan gets to them: each
        // keeps its descriptor open while it waits here.
        for (auto it = queue_->jobs.begin(); it != queue_->jobs.end();) {
            if ((*it)->cancelled) {
                closed.push_back(std::move(*it));
                it = queue_->jobs.erase(it);
            } else {
                ++it;
            }
        }
        queue_->jobs.push_back(std::move(track));
    }
    queue_->wake.notify_one();
    const StorageDeadline deadline = storageDeadline();
    for (auto& job : closed)
        releaseTrackUntil(std::move(job), deadline);
}

// [scanner thread]
void LengthScanner::run(std::shared_ptr<Queue> queue) {
    pthread_setname_np(pthread_self(), "mp3play-length");
    for (;;) {
        std::shared_ptr<Track> track;
        {
            Lock lock(queue->mutex);
            queue->running.reset();
            lock.wait(queue->wake, [&queue]() REQUIRES(queue->mutex) {
                return queue->quit || !queue->jobs.empty();
            });
            if (queue->quit) {
                queue->jobs.clear();
                queue->ended = true;
                queue->endedWake.notify_all();
                return;
            }
            track = queue->jobs.front();
            queue->jobs.pop_front();
            if (track->cancelled)
                continue;
            queue->running = track;
        }
        mpg123_handle* decoder = newDecoder();
        if (!decoder)
            continue;
        PreadReader reader{track->fd, 0, track->size, &track->cancelled};
        if (openDecoder(decoder, &reader) && mpg123_scan(decoder) == MPG123_OK &&
            !track->cancelled) {
            const off_t samples = mpg123_length(decoder);
            if (samples > 0 && track->rate > 0) {
                track->lengthSeconds = static_cast<double>(samples) / track->rate;
                track->lengthFinal = true;
            }
        }
        mpg123_close(decoder);
        mpg123_delete(decoder);
    }
}

} // namespace mp3play
