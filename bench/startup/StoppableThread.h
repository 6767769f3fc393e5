#pragma once

// A watching thread that can be told to stop: its body polls its own
// descriptor and the stop pipe; stop() comes before the owner closes what
// the thread reads.

#include <functional>
#include <thread>
#include <unistd.h>

namespace morvek::bench {

class StoppableThread {
public:
    bool start(std::function<void(int stopFd)> body) {
        if (::pipe(stop_) != 0)
            return false;
        thread_ = std::thread([this, body = std::move(body)] { body(stop_[0]); });
        return true;
    }
    void stop() {
        if (thread_.joinable()) {
            (void)!::write(stop_[1], "x", 1);
            thread_.join();
        }
    }
    ~StoppableThread() {
        stop();
        for (int fd : stop_)
            if (fd >= 0)
                ::close(fd);
    }

private:
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace morvek::bench
