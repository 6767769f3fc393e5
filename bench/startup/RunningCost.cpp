#include "RunningCost.h"

#include "Processes.h"

#include <filesystem>
#include <unistd.h>

namespace morvek::bench {

double cpuSeconds(pid_t pid) {
    const auto f = statFields(pid);
    if (f.size() < 13)
        return 0;
    // utime and stime are fields 14 and 15 of the line, 11 and 12 here.
    return (std::stod(f[11]) + std::stod(f[12])) / double(sysconf(_SC_CLK_TCK));
}

long contextSwitches(pid_t pid) {
    long total = 0;
    std::error_code ec;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
        const std::string status = t.path().string() + "/status";
        total += statusValue(status, "voluntary_ctxt_switches:") +
                 statusValue(status, "nonvoluntary_ctxt_switches:");
    }
    return total;
}

Sample sampleTree(const std::set<pid_t>& tree) {
    Sample s;
    for (pid_t p : tree) {
        s.cpu += cpuSeconds(p);
        s.switches += contextSwitches(p);
    }
    return s;
}

std::string cpuByProcess(const std::set<pid_t>& tree) {
    std::string out;
    for (pid_t p : tree) {
        // Appended piece by piece: GCC 12 takes `" " + commOf(p)` for an
        // overlapping copy (-Wrestrict) once it inlines it here.
        out += ' ';
        out += commOf(p);
        out += ' ';
        out += std::to_string(cpuSeconds(p)).substr(0, 4);
    }
    return out;
}

} // namespace morvek::bench
