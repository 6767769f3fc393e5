// The memory pass of the start-up benchmark: each subject started as in the
// timing rounds, its VmHWM, PSS and USS read while it plays. It links no Qt
// and no sound library, and the timing pass has ended before it starts, so
// no page of what it measures is shared with the benchmark and the PSS of
// each subject is what it would be on a desktop that runs the X server, the
// window manager and the sound server beside it.
//
// Run by bench/startup/run.sh after bench_startup, in the same session.

#include "Clock.h"
#include "MemoryReport.h"
#include "MemoryRound.h"
#include "Processes.h"
#include "SessionShare.h"
#include "Subjects.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace morvek::bench;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s START BARE_WINDOW TRACK [ROUNDS [SECONDS]]\n", argv[0]);
        return 2;
    }
    const std::string start = std::filesystem::absolute(argv[1]).string();
    const std::string bare = std::filesystem::absolute(argv[2]).string();
    const std::string track = std::filesystem::absolute(argv[3]).string();
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    const double seconds = argc > 5 ? std::clamp(std::atof(argv[5]), 5.0, 60.0) : 20.0;
    becomeSubreaper();
    startClock();

    std::string why;
    std::vector<Subject> list = subjects(start, bare, track, &why);
    if (list.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    keepOnlyAskedFor(list);
    std::printf("\nMemory: %d rounds, each subject alone, read %.0f s after its launch\n", rounds,
                seconds);
    std::printf("the desktop session PSS and USS \"in session\" are split with:");
    for (pid_t p : sessionProcesses())
        std::printf(" %s", commOf(p).c_str());
    std::printf("\n");
    const std::string folder = std::filesystem::path(track).parent_path().string();
    MemoryBySubject results;
    for (int i = 0; i < rounds; ++i)
        for (const Subject& s : list) {
            results[s.name].push_back(measureMemory(s, folder, seconds));
            printMemoryRound(i + 1, s, results[s.name].back());
        }
    printMemoryReport(list, results);
    return 0;
}
