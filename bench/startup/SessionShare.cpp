/*
 * Charges a subject for memory page by page, counting as sharers only its own processes and those
 * of the session. sessionProcesses walks up from this process to find the session; sessionShare
 * then lists each process's physical frames through residentFrames, counts the holders of each
 * frame, and sums every subject page divided by that count. Frame numbers are the common key: two
 * processes share a page exactly when the same number turns up in both lists.
 */
#include "SessionShare.h"

#include "Processes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace morvek::bench {

namespace {

bool hasEnv(pid_t pid, const std::string& name) {
    const std::string env = readFile("/proc/" + std::to_string(pid) + "/environ");
    const std::string key = name + "=";
    // The compare is made only where an entry begins, so a longer name that merely ends in the
    // wanted one does not match.
    for (std::size_t at = 0; at < env.size(); at = env.find('\0', at) + 1) {
        if (env.compare(at, key.size(), key) == 0)
            return true;
        // Must come before the loop's step: npos + 1 wraps to 0, and the scan would start over
        // without end.
        if (env.find('\0', at) == std::string::npos)
            break;
    }
    return false;
}

// The frames resident in a process, each once; empty when they cannot be
// read, or all zero (not root).
std::vector<std::uint64_t> residentFrames(pid_t pid) {
    std::vector<std::uint64_t> frames;
    const std::string dir = "/proc/" + std::to_string(pid);
    const int fd = ::open((dir + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return frames;
    const long page = ::sysconf(_SC_PAGESIZE);
    std::istringstream maps(readFile(dir + "/maps"));
    std::string line;
    std::vector<std::uint64_t> entries;
    while (std::getline(maps, line)) {
        if (line.find("[vsyscall]") != std::string::npos)
            continue;
        char* end = nullptr;
        const std::uint64_t from = std::strtoull(line.c_str(), &end, 16);
        // A maps line begins "from-to" in hex; end stops at the dash, so end + 1 is the second
        // address.
        const std::uint64_t to = std::strtoull(end + 1, nullptr, 16);
        const std::uint64_t pages = (to - from) / std::uint64_t(page);
        entries.resize(pages);
        const ssize_t want = ssize_t(pages * sizeof(std::uint64_t));
        // Pagemap holds eight bytes per virtual page. With 4096-byte pages, a mapping at 0x10000
        // is page 16, so its entries start at byte 128. A short read drops the whole mapping.
        if (::pread(fd, entries.data(), std::size_t(want),
                    off_t(from / std::uint64_t(page) * sizeof(std::uint64_t))) != want)
            continue;
        for (std::uint64_t e : entries)
            if (e >> 63) // present; bits 0-54 the frame
                frames.push_back(e & ((std::uint64_t(1) << 55) - 1));
    }
    ::close(fd);
    // A frame mapped twice in one process must count once, or it would look shared. Sorting also
    // puts the largest number last, so a last value of 0 means that all are 0.
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    if (!frames.empty() && frames.back() == 0)
        frames.clear();
    return frames;
}

} // namespace

std::set<pid_t> sessionProcesses() {
    pid_t root = -1;
    // root is overwritten at each match on the way up, which leaves the outermost one.
    for (pid_t p = ::getpid(); p > 1; p = parentOf(p))
        if (hasEnv(p, "MORVEK_SINK"))
            root = p;
    std::set<pid_t> session;
    if (root > 0)
        session = treeOf({root});
    // The sound server left its starter when it went to the background.
    if (const char* dir = std::getenv("MORVEK_PULSE_DIR"))
        for (pid_t p : allPids())
            if (commOf(p) == "pulseaudio" &&
                readFile("/proc/" + std::to_string(p) + "/cmdline").find(dir) != std::string::npos)
                session.insert(p);
    session.erase(::getpid());
    return session;
}

SessionShare sessionShare(const std::set<pid_t>& subject, const std::set<pid_t>& session) {
    std::unordered_map<std::uint64_t, int> mappers;
    std::map<pid_t, std::vector<std::uint64_t>> own;
    for (pid_t p : subject) {
        own[p] = residentFrames(p);
        // One unreadable process voids the result, since a sum without it would look valid but be
        // too low.
        if (own[p].empty())
            return {NAN, NAN};
        for (std::uint64_t f : own[p])
            ++mappers[f];
    }
    // Subject processes may also be in the session set; skipping them avoids counting them twice.
    // Frames the subject does not hold are ignored.
    for (pid_t p : session)
        if (!subject.count(p))
            for (std::uint64_t f : residentFrames(p))
                if (const auto it = mappers.find(f); it != mappers.end())
                    ++it->second;
    const double pageMb = double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    double pss = 0, uss = 0;
    for (const auto& [p, frames] : own)
        for (std::uint64_t f : frames) {
            // At least 1, as the first loop counted every frame summed here. A 4096-byte page is
            // 0.00390625 MB; with four holders it adds 0.0009765625 to PSS and nothing to USS.
            const int n = mappers[f];
            pss += pageMb / n;
            uss += n == 1 ? pageMb : 0;
        }
    return {pss, uss};
}

} // namespace morvek::bench
