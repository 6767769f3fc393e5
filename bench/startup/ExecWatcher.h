#pragma once

// When a program file was executed: exec opens the program's file and
// inotify tells of every open, a stamp of the moment a process became that
// program at no cost to it.

#include "StoppableThread.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace morvek::bench {

class ExecWatcher {
public:
    bool start(const std::vector<std::string>& files);
    ~ExecWatcher();
    // The first open after `after` of the file named `name`; NAN if none.
    double firstOpen(const std::string& name, double after) const;

private:
    void run(int stopFd);

    int fd_ = -1;
    std::map<int, std::string> names_;
    StoppableThread thread_;
    mutable std::mutex mutex_;
    std::vector<std::pair<double, std::string>> opens_;
};

} // namespace morvek::bench
