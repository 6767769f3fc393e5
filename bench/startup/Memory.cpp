/*
 * Adds up the memory of a set of processes from /proc. memoryOf hands each pid to addProcess,
 * which reads the figures, checks that the process still runs and only then touches the total, so
 * one that vanishes midway leaves no partial entry.
 */
#include "Memory.h"

#include "Processes.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace morvek::bench {

namespace {

struct Rollup {
    long pssKb = 0;
    long privateKb = 0;
    // Set once a Pss line was parsed; without it an unreadable file would pass for a process using
    // no memory.
    bool read = false;
};

Rollup rollupOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    Rollup r;
    std::string key;
    long kb = 0;
    std::string unit;
    // The first line names the range; then "Key:   N kB" lines.
    std::string line;
    std::getline(in, line);
    while (in >> key >> kb >> unit) {
        if (key == "Pss:") {
            r.pssKb = kb;
            r.read = true;
        } else if (key == "Private_Clean:" || key == "Private_Dirty:") {
            r.privateKb += kb;
        }
    }
    return r;
}

} // namespace

bool addProcess(Memory& total, pid_t pid) {
    const Rollup r = rollupOf(pid);
    const long hwmKb = statusValue("/proc/" + std::to_string(pid) + "/status", "VmHWM:");
    // Asked after both reads, since statusValue gives 0 for a process that has gone and that would
    // be added as a zero peak.
    if (!r.read || !running(pid))
        return false;
    const double hwm = double(hwmKb) / 1024;
    ++total.processes;
    total.peakLargestMb = std::max(total.peakLargestMb, hwm);
    total.peakSumMb += hwm;
    total.pssMb += double(r.pssKb) / 1024;
    total.ussMb += double(r.privateKb) / 1024;
    char buf[96];
    std::snprintf(buf, sizeof buf, " %s %.1f/%.1f", commOf(pid).c_str(), double(r.pssKb) / 1024,
                  double(r.privateKb) / 1024);
    total.byProcess += buf;
    return true;
}

Memory memoryOf(const std::set<pid_t>& processes) {
    Memory m;
    for (pid_t p : processes)
        addProcess(m, p);
    return m;
}

} // namespace morvek::bench
