#include "mp3play/StorageWait.h"

#include "mp3play/LeftBehind.h"
#include "mp3play/Mp3Play.h"
#include "mp3play/Track.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace mp3play {

namespace {

using Clock = platform::os::StorageClock;

// The longest a close is waited for. A local file closes in microseconds,
// and its descriptor is gone when the call returns; one whose file system
// flushes and hangs is left to its worker, and what follows (the next open,
// the engine's end) keeps its time.
constexpr auto CloseWait = std::chrono::milliseconds(50);

} // namespace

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
    // A caller with no time left gets nothing started: a worker let go at
    // once would count against a file system that may be healthy.
    if (deadline <= Clock::now()) {
        *status = status::ReadError;
        return nullptr;
    }
    // Counted against the file system of the path as written until the
    // worker, following its links, names the one it goes on to.
    auto opened =
        platform::os::waitUntil<Opened>(platform::os::storageKeyOf(path), deadline,
                                        [path](const platform::os::StorageSteps& touching) {
                                            Opened out;
                                            out.track = openTrack(path, &out.status, touching);
                                            return out;
                                        });
    if (!opened) {
        *status = status::ReadError;
        return nullptr;
    }
    *status = opened->status;
    return std::move(opened->track);
}

void releaseTrackUntil(std::shared_ptr<Track> track, StorageDeadline deadline) {
    if (!track)
        return;
    const platform::os::StorageKey storage = track->storage;
    // Always on a worker: another owner (a reader, a scan) may let go just
    // before this one, which is then the last and closes the file.
    if (!platform::os::storageRefuses(storage)) {
        (void)platform::os::releaseUntil(storage, std::min(deadline, Clock::now() + CloseWait),
                                         std::move(track));
        return;
    }
    // Its file system has workers stuck already; the close must still
    // happen somewhere, and never here.
    (void)Detached::start(
        storage, [track = std::move(track)]() mutable { track.reset(); }, true);
}

} // namespace mp3play
