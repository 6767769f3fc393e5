#pragma once

// What a subject costs while it runs: CPU seconds and wake-ups (voluntary
// and involuntary context switches of every thread: each is one time a
// thread went off the processor) over all its processes.

#include <set>
#include <string>
#include <sys/types.h>

namespace morvek::bench {

struct Sample {
    double cpu = 0;
    long switches = 0;
};

double cpuSeconds(pid_t pid);
long contextSwitches(pid_t pid);
Sample sampleTree(const std::set<pid_t>& tree);
// " comm seconds" for each process, where the CPU time went.
std::string cpuByProcess(const std::set<pid_t>& tree);

} // namespace morvek::bench
