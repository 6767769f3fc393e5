#pragma once

// Records the private PulseAudio server's null sink (tests/harness/
// with-pulse.sh) through its monitor with parec, and keeps for every 10 ms
// of sound when it came out of the sink, whether a tone was in it, and its
// pitch.
// Qt-free, for tests and benchmarks alike.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace morvek::sound {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point epoch) {
    return std::chrono::duration<double>(Clock::now() - epoch).count();
}

// Records the sink's monitor, 44.1 kHz mono, and keeps for every 10 ms of
// it when it came out of the sink (by this process's clock), its loudness
// and its pitch.
//
// The times come from the samples' own count, not from when each read
// returned: parec hands over what it has in bursts, later on a loaded
// machine, and a late burst would date sound long gone from the sink as new.
// The monitor runs without a gap, so sample N leaves the sink N / 44100 s
// after the first; the read that arrived soonest after its last sample
// anchors that clock to this one.
class MonitorRecorder {
public:
    static constexpr int Rate = 44100;
    static constexpr int WindowSamples = Rate / 100;

    struct Window {
        double arrival; // seconds since the recorder's epoch
        bool tone;
        int crossings; // zero crossings: 440 Hz gives about 9, 880 Hz 18
    };

    explicit MonitorRecorder(Clock::time_point epoch) : epoch_(epoch) {}
    ~MonitorRecorder() { stop(); }

    bool start() {
        const char* sink = std::getenv("MORVEK_SINK");
        if (!sink || !*sink)
            return false;
        const std::string device = std::string(sink) + ".monitor";
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::vector<std::string> args = {"parec",
                                         "-d",
                                         device,
                                         "--format=s16le",
                                         "--rate=" + std::to_string(Rate),
                                         "--channels=1",
                                         "--latency-msec=10"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (rc != 0) {
            ::close(pipeFds[0]);
            return false;
        }
        fd_ = pipeFds[0];
        reader_ = std::thread([this] { read(); });
        // parec's first data comes a second or more after it starts; until
        // then the arrival times say nothing about the sink.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (windows().empty() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !windows().empty();
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    std::vector<Window> windows() const {
        std::lock_guard lock(mutex_);
        std::vector<Window> dated;
        dated.reserve(heard_.size());
        for (std::size_t i = 0; i < heard_.size(); ++i)
            dated.push_back({anchor_ + double((i + 1) * WindowSamples) / Rate, heard_[i].tone,
                             heard_[i].crossings});
        return dated;
    }

    // When the last window with the tone arrived, or -1.
    double lastTone(int minCrossings = 0, int maxCrossings = 1000) const {
        double last = -1;
        for (const auto& w : windows())
            if (w.tone && w.crossings >= minCrossings && w.crossings <= maxCrossings)
                last = w.arrival;
        return last;
    }

    // When the first window with the tone arrived after `after`, or -1.
    double firstToneAfter(double after) const {
        for (const auto& w : windows())
            if (w.tone && w.arrival > after)
                return w.arrival;
        return -1;
    }

    double toneSeconds() const {
        int count = 0;
        for (const auto& w : windows())
            count += w.tone ? 1 : 0;
        return count * 0.01;
    }

    int toneWindowsAfter(double after, int minCrossings, int maxCrossings) const {
        int count = 0;
        for (const auto& w : windows())
            if (w.tone && w.arrival > after && w.crossings >= minCrossings &&
                w.crossings <= maxCrossings)
                ++count;
        return count;
    }

private:
    void read() {
        std::vector<int16_t> pending;
        char buffer[4096];
        std::size_t carry = 0;
        char odd = 0;
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0)
                return;
            const double arrival = secondsSince(epoch_);
            {
                std::lock_guard lock(mutex_);
                bytes_ += static_cast<std::uint64_t>(got);
                anchor_ = std::min(anchor_, arrival - double(bytes_ / 2) / Rate);
            }
            for (ssize_t i = 0; i < got; ++i) {
                if (carry == 0) {
                    odd = buffer[i];
                    carry = 1;
                    continue;
                }
                carry = 0;
                pending.push_back(
                    static_cast<int16_t>(static_cast<unsigned char>(odd) |
                                         (static_cast<unsigned char>(buffer[i]) << 8)));
                if (pending.size() == WindowSamples) {
                    addWindow(pending);
                    pending.clear();
                }
            }
        }
    }

    void addWindow(const std::vector<int16_t>& samples) {
        int peak = 0;
        int crossings = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            peak = std::max(peak, std::abs(int(samples[i])));
            if (i > 0 && (samples[i - 1] < 0) != (samples[i] < 0))
                ++crossings;
        }
        std::lock_guard lock(mutex_);
        heard_.push_back({peak > 4000, crossings});
    }

    struct Heard {
        bool tone;
        int crossings;
    };

    Clock::time_point epoch_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<Heard> heard_;
    std::uint64_t bytes_ = 0; // read so far
    double anchor_ = 1e300;   // when sample 0 left the sink, by this clock
};

} // namespace morvek::sound
