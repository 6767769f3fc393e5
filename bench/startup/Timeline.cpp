/*
 * Runs `start` once under strace and prints what happened, in order, as milliseconds after the
 * launch. timeline lets the run go on for four seconds, asks the audio and window watchers in
 * Bench for their marks, ends the run and then parses the trace. Events from all three sources are
 * put on one clock and into one list, which is sorted before printing. While parsing, a table from
 * thread id to program name ties each traced call to the program that made it.
 */
#include "Timeline.h"

#include "Clock.h"
#include "Processes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace morvek::bench {

namespace {

struct Event {
    double at;
    std::string what;
};

} // namespace

void timeline(const Bench& b, const std::string& start) {
    const std::string trace = b.folder + "/../strace.txt";
    // Taken before the spawn, so the set given to endSubject holds none of this run's processes.
    const std::set<pid_t> before = ourChildren();
    const double launched = now();
    const pid_t pid = spawnIn({"strace", "-f", "-ttt", "--seccomp-bpf", "-e",
                               "trace=execve,connect,exit_group,clone,clone3", "-o", trace, start},
                              b.folder);
    sleepUntil(launched + 4);
    const double atSink = b.audio->at(launched);
    const auto map = b.maps->firstMap("MorvekMP3", launched);
    endSubject(pid, before);

    std::vector<Event> events;
    std::map<std::string, std::string> program;        // pid -> program
    std::set<std::string> connected;                   // pid + what
    std::map<std::string, const char*> pendingConnect; // tid -> what its unfinished connect reaches
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tid;
        double real = 0;
        words >> tid >> real;
        // strace -ttt stamps lines with wall-clock seconds; the subtraction moves them to the
        // scale of now(). With realAtEpoch() at 1000.0, a stamp of 1002.5 becomes 2.5.
        const double at = real - realAtEpoch();
        auto has = [&](const char* s) {
            return line.find(s) != std::string::npos;
        };
        // A failed execve starts no program, so lines with "= -1" are passed over.
        if (has("execve(\"") && !has("= -1")) {
            const auto q = line.find('"') + 1;
            std::string path = line.substr(q, line.find('"', q) - q);
            // Leaves the file name alone; without a slash, npos + 1 is 0 and the path stays whole.
            path = path.substr(path.rfind('/') + 1);
            if (path == "strace")
                continue;
            program[tid] = path;
            events.push_back({at, path + " starts"});
        } else if (has("connect(") || has("<... connect resumed>")) {
            // With other threads tracing at once, strace splits a call into
            // its start, which names the socket, and its result.
            const char* what = has("X11-unix") ? "connected to X"
                               : has("native") ? "connected to the sound server"
                                               : nullptr;
            if (has("<unfinished")) {
                // A null is stored too, so the resumed half of a connect to some other socket is
                // not reported. The thread id is enough of a key, as a thread waits in one call at
                // a time.
                pendingConnect[tid] = what;
                continue;
            }
            if (has("<... connect resumed>")) {
                what = pendingConnect[tid];
                pendingConnect.erase(tid);
            }
            const std::string who = program.count(tid) ? program[tid] : "thread " + tid;
            // insert succeeds only the first time, so repeated connections of one program to the
            // same server give one event.
            if (what && has("= 0") && connected.insert(who + what).second)
                events.push_back({at, who + " " + what});
        } else if (has("clone") && line.rfind("= ") != std::string::npos) {
            // A line ending in "= 4312" gives child 4312 its parent's program name. The digit test
            // drops failed calls, and a child already in the table keeps its name, since its own
            // execve may be traced before the clone's result.
            const std::string child = line.substr(line.rfind("= ") + 2);
            if (!child.empty() && std::isdigit(static_cast<unsigned char>(child[0])) &&
                program.count(tid) && !program.count(child))
                program[child] = program[tid];
        } else if (has("exit_group(") && program.count(tid)) {
            events.push_back({at, program[tid] + " ends"});
        }
    }
    if (map)
        events.push_back({map->at, "MorvekMP3 window mapped"});
    if (!std::isnan(atSink))
        events.push_back({atSink, "first sample at the sink"});
    // The window and sound events were added after the trace's, so the list is not yet in time
    // order.
    std::sort(events.begin(), events.end(),
              [](const Event& x, const Event& y) { return x.at < y.at; });
    std::printf("\nStart-up timeline of `start` (one run under strace --seccomp-bpf; ms after "
                "the launch)\n");
    double playerStart = NAN;
    for (const Event& e : events) {
        // Only the first start counts, should the program be executed again. A first sample at
        // 12.250 and a start at 12.200 give 50.0 ms below.
        if (e.what == "MorvekMP3 starts" && std::isnan(playerStart))
            playerStart = e.at;
        std::printf("  %8.1f  %s\n", (e.at - launched) * 1000, e.what.c_str());
    }
    if (!std::isnan(atSink) && !std::isnan(playerStart))
        std::printf("  first sample %.1f ms after the player's start\n",
                    (atSink - playerStart) * 1000);
}

} // namespace morvek::bench
