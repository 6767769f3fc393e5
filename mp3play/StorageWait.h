#pragma once

// The caller's side of the engine's file work, within the storage bound of
// platform/os/BoundedWait.h: the open and its probes run on a worker, and a
// track the caller lets go last is closed on one.

#include "platform/os/BoundedWait.h"
#include "platform/os/HandlerDeadline.h"

#include <memory>
#include <string>

namespace mp3play {

struct Track;

using StorageDeadline = platform::os::StorageClock::time_point;

// The end of the call's waits on storage: StorageWait from now, or sooner
// when the call brought a deadline of its caller's (ModuleEntry.cpp).
inline StorageDeadline storageDeadline() {
    return platform::os::HandlerDeadline::deadline();
}

// [caller's thread] openTrack, waited for until deadline. Past it, null
// with status::ReadError; the track opened late is closed by its worker.
std::shared_ptr<Track> openTrackUntil(const std::string& path, int* status,
                                      StorageDeadline deadline);

// [caller's thread] Lets go of the caller's reference on a worker, waited
// for until deadline and 50 ms at most: when it is the last, the worker
// closes the file, and one whose close hangs is left to it.
void releaseTrackUntil(std::shared_ptr<Track> track, StorageDeadline deadline);

// [caller's thread] The engine's threads may run past it (a reader or a
// scan stuck in a read, a worker's last instructions, an audio thread in a
// driver that hangs): as each engine is made, the module that holds this
// code is pinned, and stays mapped until the process ends, whoever unloads
// it. The one pin there is.
void keepEngineLoaded();

} // namespace mp3play
