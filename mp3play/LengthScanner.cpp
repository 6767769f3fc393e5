#include "mp3play/LengthScanner.h"

#include "mp3play/Track.h"

#include <mpg123.h>
#include <pthread.h>

namespace mp3play {

LengthScanner::LengthScanner() : thread_([this] { run(); }) {}

// [caller's thread] A scan stops at its next read once cancelled, so this
// waits for one read of the file at most.
LengthScanner::~LengthScanner() {
    {
        Lock lock(mutex_);
        quit_ = true;
        for (auto& job : jobs_)
            job->cancelled = true;
        if (running_)
            running_->cancelled = true;
        jobs_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

// [caller's thread]
void LengthScanner::enqueue(std::shared_ptr<Track> track) {
    {
        Lock lock(mutex_);
        // Closed files are let go now, not when the scan gets to them: each
        // keeps its descriptor open while it waits here.
        std::erase_if(jobs_,
                      [](const std::shared_ptr<Track>& job) { return job->cancelled.load(); });
        jobs_.push_back(std::move(track));
    }
    wake_.notify_one();
}

// [scanner thread]
void LengthScanner::run() {
    pthread_setname_np(pthread_self(), "mp3play-length");
    for (;;) {
        std::shared_ptr<Track> track;
        {
            Lock lock(mutex_);
            running_.reset();
            lock.wait(wake_, [this]() REQUIRES(mutex_) { return quit_ || !jobs_.empty(); });
            if (quit_)
                return;
            track = jobs_.front();
            jobs_.pop_front();
            if (track->cancelled)
                continue;
            running_ = track;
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
