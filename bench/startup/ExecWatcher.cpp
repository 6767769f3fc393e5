/*
 * Notes when watched files are opened. start() sets one inotify watch per file and then starts a
 * thread in which run() stamps each event with the benchmark's clock; firstOpen() searches those
 * stamps from the caller's thread, with a mutex guarding the list they share.
 */
#include "ExecWatcher.h"

#include "Clock.h"

#include <cmath>
#include <filesystem>
#include <poll.h>
#include <sys/inotify.h>

namespace morvek::bench {

bool ExecWatcher::start(const std::vector<std::string>& files) {
    fd_ = inotify_init1(IN_CLOEXEC);
    if (fd_ < 0)
        return false;
    for (const auto& f : files) {
        const int wd = inotify_add_watch(fd_, f.c_str(), IN_OPEN);
        if (wd < 0)
            return false;
        names_[wd] = std::filesystem::path(f).filename().string();
    }
    // The names are complete before the thread starts, and run() looks them up by watch
    // descriptor.
    return thread_.start([this](int stopFd) { run(stopFd); });
}

ExecWatcher::~ExecWatcher() {
    // The thread polls and reads fd_, so it must end before the descriptor is closed.
    thread_.stop();
    if (fd_ >= 0)
        ::close(fd_);
}

double ExecWatcher::firstOpen(const std::string& name, double after) const {
    std::lock_guard lock(mutex_);
    for (const auto& [at, n] : opens_)
        if (at > after && n == name)
            return at;
    // NAN compares false with everything, so callers must test for it with isnan.
    return NAN;
}

void ExecWatcher::run(int stopFd) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
    alignas(inotify_event) char buf[4096];
    for (;;) {
        ::poll(fds, 2, -1);
        // Checked before the read, which would block if only the stop descriptor had woken the
        // poll.
        if (fds[1].revents)
            return;
        const ssize_t got = ::read(fd_, buf, sizeof buf);
        const double at = now();
        for (ssize_t i = 0; i < got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
            std::lock_guard lock(mutex_);
            opens_.emplace_back(at, names_[e->wd]);
            // Events vary in size: a header, then len bytes of name. One read can return several,
            // and they share one time stamp.
            i += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
}

} // namespace morvek::bench
