#pragma once

// Reads of a file system that may never answer (a FUSE file system that
// sleeps, an NFS share whose server is gone, a dying USB stick), done on a
// thread of their own while the window's thread waits for them within a
// bound. A read that the kernel holds cannot be ended from user space, so
// the thread that makes it must be one that may be left behind: past the
// bound the waiter goes on without the answer, and the worker, when the
// kernel lets it go, drops what it read itself (a descriptor is closed
// there, not on the waiter's thread).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace platform::os {

// The longest the window's thread waits for the file system in any one
// handler.
inline constexpr std::chrono::milliseconds StorageWait{1000};

using StorageClock = std::chrono::steady_clock;

namespace detail {

// Workers still inside a read that their waiter gave up on. Each holds a
// thread in the kernel; past this many, a new read is not even tried: the
// answer is the same as for one that timed out, and no more threads pile up
// on a file system that is gone.
inline std::atomic<int>& workersLeftBehind() {
    static std::atomic<int> count{0};
    return count;
}
inline constexpr int MostLeftBehind = 32;

template <class Result> struct Errand {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;
    bool finished = false;
    bool abandoned = false;
};

} // namespace detail

// Runs work() on a thread of its own and waits for its result until
// deadline. Empty when the deadline passed first (or no thread could be
// started); the result, when it comes later, is destroyed on the worker's
// thread. work must own everything it touches: it may outlive the caller.
template <class Result, class Work>
std::optional<Result> waitUntil(StorageClock::time_point deadline, Work work) {
    if (detail::workersLeftBehind().load() >= detail::MostLeftBehind)
        return std::nullopt;
    auto errand = std::make_shared<detail::Errand<Result>>();
    try {
        std::thread([errand, work = std::move(work)]() mutable {
            std::optional<Result> result(work());
            std::unique_lock lock(errand->mutex);
            errand->finished = true;
            if (errand->abandoned) {
                lock.unlock();
                result.reset(); // late: nobody takes it
                detail::workersLeftBehind().fetch_sub(1);
                return;
            }
            errand->result = std::move(result);
            errand->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::unique_lock lock(errand->mutex);
    if (!errand->done.wait_until(lock, deadline, [&] { return errand->finished; })) {
        errand->abandoned = true;
        detail::workersLeftBehind().fetch_add(1);
        return std::nullopt;
    }
    return std::move(errand->result);
}

template <class Result, class Work> std::optional<Result> waitWithin(Work work) {
    return waitUntil<Result>(StorageClock::now() + StorageWait, std::move(work));
}

// Drops the last reference to something whose end touches the file system
// (closing a descriptor makes a FUSE or NFS file system flush), on a worker,
// waiting for it until deadline. False when it was left to the worker.
template <class Owner> bool releaseUntil(StorageClock::time_point deadline, Owner owner) {
    return waitUntil<bool>(deadline,
                           [owner = std::move(owner)]() mutable {
                               owner = Owner();
                               return true;
                           })
        .has_value();
}

// A worker left running in a loadable module runs that module's code: the
// module that holds `code` stays mapped until the process ends, whoever
// unloads it.
inline void keepModuleOf(const void* code) {
    Dl_info info{};
    if (dladdr(code, &info) != 0 && info.dli_fname)
        (void)::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace platform::os
