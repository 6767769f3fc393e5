#pragma once

// What a subject's memory costs: VmHWM, the peak each process had resident,
// beside what it holds now as a desktop user pays it -- PSS (each shared page
// split among the processes that map it) and USS (Private_Clean +
// Private_Dirty, what ending it would give back) -- from
// /proc/PID/smaps_rollup, summed over the subject's processes.

#include <cmath>
#include <set>
#include <string>
#include <sys/types.h>

namespace morvek::bench {

struct Memory {
    int processes = 0;
    double peakLargestMb = 0; // VmHWM of its largest process
    double peakSumMb = 0;     // VmHWM summed: an upper bound, peaks need not coincide
    double pssMb = 0;
    double ussMb = 0;
    // The same with pages split only among the subject and the desktop
    // session (SessionShare.h); NAN when frames cannot be read.
    double sessionPssMb = NAN;
    double sessionUssMb = NAN;
    std::string byProcess; // "comm PSS/USS" per process, for the log
};

// False (and nothing added) when the process is gone or its smaps_rollup
// cannot be read, as for another user's process.
bool addProcess(Memory& total, pid_t pid);

Memory memoryOf(const std::set<pid_t>& processes);

} // namespace morvek::bench
