/*
 * Starts, finds and ends process trees using /proc and signals. Lookups read /proc afresh on each
 * call, so a process may be gone by the next one, and the readers answer that with an empty or
 * default value. A subject is known by the pid it was launched as and by the set from ourChildren
 * taken just before; subjectTree and endSubject need both. Finding what outlived its parent also
 * depends on becomeSubreaper having been called before the launch.
 */
#include "Processes.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace morvek::bench {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<pid_t> allPids() {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        char* end = nullptr;
        const long pid = std::strtol(name.c_str(), &end, 10);
        // Keeps names that are digits to the end; "self" stops the conversion at its first letter
        // and is left out.
        if (!name.empty() && *end == '\0')
            pids.push_back(pid_t(pid));
    }
    return pids;
}

std::vector<std::string> statFields(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command may hold spaces and parentheses; the last ')' ends it.
    const auto close = stat.rfind(')');
    // substr throws when it starts past the end, so a cut-off line must be turned away here.
    if (close == std::string::npos || close + 2 > stat.size())
        return {};
    std::istringstream in(stat.substr(close + 2));
    std::vector<std::string> fields;
    std::string f;
    while (in >> f)
        fields.push_back(f);
    return fields;
}

pid_t parentOf(pid_t pid) {
    const auto f = statFields(pid);
    // Field 0 is the state and field 1 the parent: "7 (a) b) S 3" yields S and 3.
    return f.size() > 1 ? pid_t(std::stol(f[1])) : -1;
}

bool running(pid_t pid) {
    const auto f = statFields(pid);
    // A zombie still has its stat entry, but it has ended and only waits to be reaped.
    return !f.empty() && f[0] != "Z";
}

std::string commOf(pid_t pid) {
    std::string c = readFile("/proc/" + std::to_string(pid) + "/comm");
    while (!c.empty() && c.back() == '\n')
        c.pop_back();
    return c;
}

long statusValue(const std::string& path, const char* key) {
    std::ifstream in(path);
    std::string line;
    const std::size_t n = std::strlen(key);
    // The key is matched as a prefix, so it should include its colon; "VmHWM:   51200 kB" gives
    // 51200.
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0)
            return std::atol(line.c_str() + n);
    return 0;
}

void becomeSubreaper() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void reapOrphans() {
    // Takes any child that has ended, the launched one included, and drops its exit status. It
    // stops without blocking when the rest still run or none are left.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

pid_t spawnIn(const std::vector<std::string>& command, const std::string& folder) {
    std::vector<char*> argv;
    // The pointers lead into `command`, which outlives the exec; the list is built before the fork
    // so that the child has little left to do.
    for (const auto& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0)
            ::_exit(127);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

std::set<pid_t> ourChildren() {
    std::set<pid_t> c;
    for (pid_t p : allPids())
        if (parentOf(p) == ::getpid())
            c.insert(p);
    return c;
}

std::set<pid_t> treeOf(const std::set<pid_t>& roots) {
    std::map<pid_t, pid_t> parent;
    for (pid_t p : allPids())
        parent[p] = parentOf(p);
    std::set<pid_t> tree;
    for (pid_t r : roots)
        if (running(r))
            tree.insert(r);
    // Repeats until a pass adds nothing, since a child can have a lower pid than its parent. With
    // root 100, 900 under 100 and 50 under 900, the first pass adds 900 and the second 50.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [p, pp] : parent)
            if (tree.count(pp) && !tree.count(p) && running(p)) {
                tree.insert(p);
                grew = true;
            }
    }
    return tree;
}

std::set<pid_t> subjectTree(pid_t launched, const std::set<pid_t>& before) {
    std::set<pid_t> roots;
    // A child of ours that was not there before the launch is a leftover the subject orphaned: if
    // 20 forks 21 and ends, 21 becomes our child and is found here.
    for (pid_t p : ourChildren())
        if (!before.count(p))
            roots.insert(p);
    roots.insert(launched);
    return treeOf(roots);
}

void endSubject(pid_t launched, const std::set<pid_t>& before) {
    for (pid_t p : subjectTree(launched, before))
        ::kill(p, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The tree is looked up again, so that those which ended are left alone and those started
    // since the first signal are caught.
    for (pid_t p : subjectTree(launched, before))
        ::kill(p, SIGKILL);
    ::waitpid(launched, nullptr, 0);
    reapOrphans();
}

} // namespace morvek::bench
