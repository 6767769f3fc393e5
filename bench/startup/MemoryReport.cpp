/*
 * Prints the memory figures, first round by round and then as two tables of medians. Both tables
 * walk the same list of fields and get each cell from med, so a column's heading and its value
 * cannot drift apart. Subjects are looked up by name, and one without rounds shows as a dash.
 */
#include "MemoryReport.h"

#include "Format.h"

#include <cmath>
#include <cstdio>

namespace morvek::bench {

namespace {

struct Field {
    const char* name;
    // A pointer to member, so that one loop can print whichever figure the entry names; a new
    // column needs only a new entry in the list below.
    double Memory::*value;
};

const Field fields[] = {
    {"VmHWM (largest process)", &Memory::peakLargestMb},
    {"VmHWM (summed)", &Memory::peakSumMb},
    {"PSS", &Memory::pssMb},
    {"USS", &Memory::ussMb},
    {"PSS in session", &Memory::sessionPssMb},
    {"USS in session", &Memory::sessionUssMb},
};

// Median of one figure over a subject's rounds. A round in which no process could be read counts
// as NAN, because Memory starts most figures at 0 and those zeros would pull the median down.
double med(const MemoryBySubject& rounds, const std::string& who, double Memory::*field) {
    std::vector<double> v;
    if (const auto it = rounds.find(who); it != rounds.end())
        for (const MemoryRound& r : it->second)
            v.push_back(r.memory.processes > 0 ? r.memory.*field : NAN);
    return median(v);
}

} // namespace

void printMemoryRound(int round, const Subject& s, const MemoryRound& r) {
    const Memory& m = r.memory;
    std::printf("  round %d %-15s %d process(es) VmHWM %s (sum %s) PSS %s USS %s in session "
                "%s/%s%s (PSS/USS:%s)\n",
                round, s.name.c_str(), m.processes, num(m.peakLargestMb, " MB").c_str(),
                num(m.peakSumMb, " MB").c_str(), num(m.pssMb, " MB").c_str(),
                num(m.ussMb, " MB").c_str(), num(m.sessionPssMb).c_str(),
                num(m.sessionUssMb).c_str(), s.audio && !r.playing ? " NOT PLAYING" : "",
                m.byProcess.c_str());
    // Prints a line of names under the round, or nothing at all when there are none.
    auto list = [](const char* what, const std::vector<std::string>& names) {
        if (names.empty())
            return;
        std::printf("      %s:", what);
        for (const auto& n : names)
            std::printf(" %s", n.c_str());
        std::printf("\n");
    };
    list("its toolkit was also mapped by", r.toolkitSharers);
    list("the session bus started meanwhile (not counted)", r.busStarted);
    std::fflush(stdout);
}

void printMemoryReport(const std::vector<Subject>& subjects, const MemoryBySubject& rounds) {
    // Taken from the first subject in the map, which stands for the others only while each has run
    // the same number of rounds.
    const std::size_t n = rounds.empty() ? 0 : rounds.begin()->second.size();
    std::printf("\nMemory, medians of %zu rounds (MB)\n", n);
    std::printf("%-16s", "");
    for (const Field& f : fields)
        std::printf(" %16s", f.name);
    std::printf("\n");
    for (const Subject& s : subjects) {
        std::printf("%-16s", s.name.c_str());
        for (const Field& f : fields)
            std::printf(" %16s", num(med(rounds, s.name, f.value)).c_str());
        std::printf("\n");
    }
    std::printf("\nThis player's memory against each peer's\n");
    std::printf("%-16s", "");
    for (const Field& f : fields)
        std::printf(" %16s", f.name);
    std::printf("\n");
    for (const Subject& s : subjects) {
        if (s.name == "this player")
            continue;
        std::printf("%-16s", ("/ " + s.name).c_str());
        // Below 1 this player uses less: 60 MB against a peer's 120 MB prints 0.50x.
        for (const Field& f : fields)
            std::printf(" %16s", plainRatio(med(rounds, "this player", f.value),
                                            med(rounds, s.name, f.value))
                                     .c_str());
        std::printf("\n");
    }
    // Medians of 44 MB and 40 MB would print 1.10x (<= 1.15x met).
    std::printf("  peak memory / the bare window's:    %s\n",
                ratio(med(rounds, "this player", &Memory::peakLargestMb),
                      med(rounds, "bare Qt window", &Memory::peakLargestMb), 1.15)
                    .c_str());
    std::fflush(stdout);
}

} // namespace morvek::bench
