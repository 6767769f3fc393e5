#pragma once

// The caller's side of the engine's file work, within the storage bound of
// platform/os/BoundedWait.h: the open and its probes run on a worker, and a
// track the caller lets go last is closed on one.

#include "platform/os/BoundedWait.h"

#include <memory>
#include <string>

namespace mp3play {

struct Track;

using StorageDeadline = platform::os::StorageClock::time_point;

inline StorageDeadline storageDeadline() {
    return platform::os::StorageClock::now() + platform::os::StorageWait;
}

// [caller's thread] openTrack, waited for until deadline. Past it, null
// with status::ReadError; the track opened late is closed by its worker.
std::shared_ptr<Track> openTrackUntil(const std::string& path, int* status,
                                      StorageDeadline deadline);

// [caller's thread] Lets go of the caller's reference; the last one closes
// the file on a worker, waited for until deadline.
void releaseTrackUntil(std::shared_ptr<Track> track, StorageDeadline deadline);

// [caller's thread] A worker of this module may run past its waiter, if only
// for its last instructions: once one has been started, the module stays
// mapped until the process ends.
void keepEngineLoaded();

} // namespace mp3play
