#include "MemoryRound.h"

#include "Clock.h"
#include "Processes.h"
#include "SessionShare.h"

#include <cstdio>
#include <set>
#include <sstream>
#include <unistd.h>

namespace morvek::bench {

namespace {

// Streams open on the sound server; pactl has ended when this returns, so it
// is never counted as the subject's.
int playbackStreams() {
    FILE* p = ::popen("pactl list short sink-inputs 2>/dev/null", "r");
    if (!p)
        return 0;
    int lines = 0;
    for (int c; (c = std::fgetc(p)) != EOF;)
        lines += c == '\n';
    ::pclose(p);
    return lines;
}

// The toolkit libraries a process maps, by file.
std::set<std::string> toolkitsOf(pid_t pid) {
    std::set<std::string> libs;
    std::istringstream maps(readFile("/proc/" + std::to_string(pid) + "/maps"));
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string file = line.substr(slash);
        for (const char* toolkit :
             {"/libQt6Core.so", "/libQt5Core.so", "/libgtk-3.so", "/libgtk-x11-2.0.so"})
            if (file.find(toolkit) != std::string::npos)
                libs.insert(file);
    }
    return libs;
}

std::vector<std::string> toolkitSharers(const std::set<pid_t>& tree) {
    std::set<std::string> libs;
    for (pid_t p : tree)
        libs.merge(toolkitsOf(p));
    std::vector<std::string> sharers;
    if (libs.empty())
        return sharers;
    for (pid_t p : allPids()) {
        if (tree.count(p) || p == ::getpid())
            continue;
        for (const auto& lib : toolkitsOf(p))
            if (libs.count(lib)) {
                sharers.push_back(commOf(p));
                break;
            }
    }
    return sharers;
}

// Whether a process outside this one maps a toolkit at all.
bool toolkitInUse() {
    for (pid_t p : allPids())
        if (p != ::getpid() && !toolkitsOf(p).empty())
            return true;
    return false;
}

std::vector<std::string> startedByTheBus(const std::set<pid_t>& before) {
    std::vector<std::string> started;
    for (pid_t p : allPids())
        if (!before.count(p) && running(p) && commOf(parentOf(p)) == "dbus-daemon")
            started.push_back(commOf(p));
    return started;
}

} // namespace

MemoryRound measureMemory(const Subject& s, const std::string& folder, double seconds) {
    MemoryRound r;
    // Others' programs on a shared machine come and go; give them a while to
    // end, so that the subject shares its toolkit with nothing.
    for (const double until = now() + 10; toolkitInUse() && now() < until;)
        sleepFor(0.2);
    const std::set<pid_t> before = ourChildren();
    const std::vector<pid_t> all = allPids();
    const std::set<pid_t> everyBefore(all.begin(), all.end());
    const double launched = now();
    const pid_t pid = spawnIn(s.argv, folder);
    while (now() < launched + seconds) {
        sleepFor(0.1);
        reapOrphans();
    }
    r.playing = playbackStreams() > 0;
    reapOrphans();
    const std::set<pid_t> tree = subjectTree(pid, before);
    r.memory = memoryOf(tree);
    const SessionShare alone = sessionShare(tree, sessionProcesses());
    r.memory.sessionPssMb = alone.pssMb;
    r.memory.sessionUssMb = alone.ussMb;
    r.toolkitSharers = toolkitSharers(tree);
    r.busStarted = startedByTheBus(everyBefore);
    endSubject(pid, before);
    sleepFor(0.5);
    return r;
}

} // namespace morvek::bench
