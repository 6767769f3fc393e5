#include "mp3play/StorageWait.h"

#include "mp3play/Mp3Play.h"
#include "mp3play/Track.h"

#include <mutex>

namespace mp3play {

void keepEngineLoaded() {
    static std::once_flag kept;
    std::call_once(
        kept, [] { platform::os::keepModuleOf(reinterpret_cast<const void*>(&keepEngineLoaded)); });
}

std::shared_ptr<Track> openTrackUntil(const std::string& path, int* status,
                                      StorageDeadline deadline) {
    struct Opened {
        std::shared_ptr<Track> track;
        int status = status::Ok;
    };
    // A worker runs this module's code to its last instruction, also after
    // its waiter has its answer and the host may be unloading the module.
    keepEngineLoaded();
    const platform::os::StorageKey storage = platform::os::storageKeyOf(path);
    auto opened = platform::os::waitUntil<Opened>(storage, deadline, [path] {
        Opened out;
        out.track = openTrack(path, &out.status);
        return out;
    });
    if (!opened) {
        *status = status::ReadError;
        return nullptr;
    }
    *status = opened->status;
    if (opened->track)
        opened->track->storage = storage;
    return std::move(opened->track);
}

void releaseTrackUntil(std::shared_ptr<Track> track, StorageDeadline deadline) {
    // Another thread's reference (a Play's, a scan's) ends on that thread.
    if (!track || track.use_count() > 1)
        return;
    keepEngineLoaded();
    const platform::os::StorageKey storage = track->storage;
    (void)platform::os::releaseUntil(storage, deadline, std::move(track));
}

} // namespace mp3play
