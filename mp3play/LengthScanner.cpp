#include "mp3play/LengthScanner.h"

#include "mp3play/LeftBehind.h"
#include "mp3play/SampleCount.h"
#include "mp3play/Track.h"

#include <chrono>
#include <pthread.h>
#include <sys/stat.h>

namespace mp3play {

namespace {

// How often an open track's file is looked at for growth.
constexpr std::chrono::seconds GrowthCheck{1};

} // namespace

std::unique_ptr<LengthScan> LengthScan::start(const std::shared_ptr<Track>& track) {
    std::unique_ptr<LengthScan> scan(new LengthScan);
    scan->thread_ =
        Detached::start(track->storage, [cancel = scan->cancel_, open = std::weak_ptr(track)] {
            run(cancel, open);
        });
    if (!scan->thread_)
        return nullptr;
    return scan;
}

LengthScan::~LengthScan() {
    {
        const std::lock_guard lock(cancel_->mutex);
        cancel_->set = true;
    }
    cancel_->wake.notify_all();
}

void LengthScan::run(const std::shared_ptr<Cancel>& cancel, const std::weak_ptr<Track>& open) {
    pthread_setname_np(pthread_self(), "mp3play-length");
    // Kept from one look to the next: each look counts only what the file
    // gained since the last.
    SampleCount count;
    off_t looked = -1;
    for (;;) {
        // Held only while it is counted or looked at: the file closes when
        // the caller lets go, not on this thread, unless that comes then.
        {
            const std::shared_ptr<Track> track = open.lock();
            struct stat info {};
            if (!track || ::fstat(track->fd, &info) != 0 || cancel->set)
                return;
            // Counted also when a header gave the length: a cut-off
            // download still carries the header of the whole file.
            if (info.st_size != looked) {
                count.countTo(track->fd, info.st_size, &cancel->set);
                if (cancel->set)
                    return;
                const off_t samples = count.samples();
                if (samples > 0 && track->rate > 0) {
                    track->lengthSeconds = static_cast<double>(samples) / track->rate;
                    track->lengthFinal = true;
                }
                looked = info.st_size;
            }
        }
        std::unique_lock lock(cancel->mutex);
        if (cancel->wake.wait_for(lock, GrowthCheck, [&cancel] { return cancel->set.load(); }))
            return;
    }
}

} // namespace mp3play
