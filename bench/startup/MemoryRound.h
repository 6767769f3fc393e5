#pragma once

// One subject's memory while it plays: started as in the timing rounds, read
// after `seconds`, when nothing else of the benchmark's runs beside it.

#include "Memory.h"
#include "Subjects.h"

#include <string>
#include <vector>

namespace morvek::bench {

struct MemoryRound {
    Memory memory;
    bool playing = false; // a stream was open on the sound server when read
    // Processes outside the subject that mapped its toolkit (Qt or GTK)
    // when it was read: the pages they share count less in its PSS and USS.
    std::vector<std::string> toolkitSharers;
    // What the session bus started meanwhile (not counted: a desktop runs
    // these once for all its programs).
    std::vector<std::string> busStarted;
};

MemoryRound measureMemory(const Subject& s, const std::string& folder, double seconds);

} // namespace morvek::bench
