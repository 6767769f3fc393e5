#pragma once

// The subjects' processes, as /proc shows them: starting one in a folder,
// finding everything it has running (what it forked, and what it left
// behind, which comes to us as the subreaper), and ending all of it.
// Qt-free, so that the memory pass shares no library with what it measures.

#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace morvek::bench {

std::string readFile(const std::string& path);

std::vector<pid_t> allPids();
// Fields of /proc/PID/stat from field 3 (state) on; empty once it is gone.
std::vector<std::string> statFields(pid_t pid);
pid_t parentOf(pid_t pid);
bool running(pid_t pid);
std::string commOf(pid_t pid);
// A "Key:" line's number in a /proc status-like file; 0 when it is absent.
long statusValue(const std::string& path, const char* key);

// Makes orphans of the subjects come to this process; call once, first.
void becomeSubreaper();
void reapOrphans();

// Starts `command` (looked up on PATH) in `folder`, output to /dev/null.
pid_t spawnIn(const std::vector<std::string>& command, const std::string& folder);

// What this process has running now, to tell a subject's leftovers apart.
std::set<pid_t> ourChildren();
// The live processes below `roots`, roots included.
std::set<pid_t> treeOf(const std::set<pid_t>& roots);
// What the subject started as `launched` has running now.
std::set<pid_t> subjectTree(pid_t launched, const std::set<pid_t>& before);
// Ends all of it: asked first, then made to.
void endSubject(pid_t launched, const std::set<pid_t>& before);

} // namespace morvek::bench
