#pragma once

// One subject, one round: launched in the track's folder, then its first
// sound and first window, its running cost while it plays, and (for the
// player) its wake-ups once its play button has stopped the track.

#include "ExecWatcher.h"
#include "FirstAudio.h"
#include "Subjects.h"
#include "WindowMaps.h"

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvek::bench {

struct Bench {
    const FirstAudio* audio;
    const MapWatcher* maps;
    const ExecWatcher* execs;
    double play; // seconds of playback measured
    std::string folder;
};

struct Round {
    double firstAudio = NAN;   // s after launch, at the sink
    double afterExec = NAN;    // s after the player program's exec
    double firstWindow = NAN;  // s after launch
    double cpuPerMinute = NAN; // s
    double wakePlaying = NAN;  // per s
    double wakeStopped = NAN;  // per s
    std::optional<xcb_window_t> window;
    std::string cpuByProcess;
};

Round runOnce(const Bench& b, const Subject& s, bool measureStopped);

// One unmeasured run of each first, so all start with warm caches, then
// `rounds` rounds of all of them in turn, each printed as it ends.
std::map<std::string, std::vector<Round>>
runRounds(const Bench& b, const std::vector<Subject>& subjects, int rounds);

} // namespace morvek::bench
