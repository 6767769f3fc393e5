#pragma once

// Reads of a file system that may never answer (a FUSE file system that
// sleeps, an NFS share whose server is gone, a dying USB stick), done on a
// thread of their own while the window's thread waits for them within a
// bound. A read that the kernel holds cannot be ended from user space, so
// the thread that makes it must be one that may be left behind: past the
// bound the waiter goes on without the answer, and the worker, when the
// kernel lets it go, drops what it read itself (a descriptor is closed
// there, not on the waiter's thread).

#include "platform/os/StorageKey.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace platform::os {

// The longest the window's thread waits for the file system in any one
// handler.
inline constexpr std::chrono::milliseconds StorageWait{1000};

using StorageClock = std::chrono::steady_clock;

namespace detail {

// Workers still inside a read that their waiter gave up on, counted per
// file system. Each holds a thread in the kernel. Once a file system has
// this many, new work on it is not even tried: the answer is the same as
// for one that timed out, no more threads pile up on a share that is gone,
// and it is tried again as soon as one of them comes back. Every other file
// system goes on as before. The process-wide cap only bounds the threads
// that many dead shares could hold at once. A thread that nobody waited for
// but its owner let go while it ran (a stopped Play's reader) is no sign of
// trouble: it counts only once it has not come back within StorageWait,
// so that starting and stopping quickly on a good disk is never refused.
inline constexpr int MostLeftBehindPerMount = 4;
inline constexpr int MostLeftBehind = 256;

class LeftBehind {
public:
    using Ticket = std::uint64_t;

    // Never destroyed: a worker left behind may still come back to it while
    // the process runs its exit handlers.
    static LeftBehind& instance() {
        static LeftBehind* const counts = new LeftBehind;
        return *counts;
    }
    bool refuses(StorageKey key) {
        const std::lock_guard lock(mutex_);
        const StorageClock::time_point now = StorageClock::now();
        int onMount = 0;
        int all = 0;
        for (const auto& entry : running_) {
            if (entry.second.stuckFrom > now)
                continue;
            ++all;
            if (entry.second.mount == key.mount)
                ++onMount;
        }
        return all >= MostLeftBehind || onMount >= MostLeftBehindPerMount;
    }
    // One let go on `key`'s file system, stuck from `stuckFrom` on if it has
    // not come back by then.
    Ticket add(StorageKey key, StorageClock::time_point stuckFrom) {
        const std::lock_guard lock(mutex_);
        running_[++last_] = {key.mount, stuckFrom};
        return last_;
    }
    // One let go that has since gone on to `key`'s file system.
    void move(Ticket ticket, StorageKey key) {
        const std::lock_guard lock(mutex_);
        const auto found = running_.find(ticket);
        if (found != running_.end())
            found->second.mount = key.mount;
    }
    void remove(Ticket ticket) {
        const std::lock_guard lock(mutex_);
        running_.erase(ticket);
    }

private:
    struct Running {
        unsigned long long mount = 0;
        StorageClock::time_point stuckFrom{};
    };
    std::mutex mutex_;
    std::map<Ticket, Running> running_;
    Ticket last_ = 0;
};

struct ErrandPlace {
    std::mutex mutex;
    // The file system the work is on: the caller's, until the work names
    // the one its next step is on.
    StorageKey at;
    bool abandoned = false;
    LeftBehind::Ticket ticket = 0;
};

template <class Result> struct Errand : ErrandPlace {
    std::condition_variable done;
    std::optional<Result> result;
    bool finished = false;
};

} // namespace detail

// What a worker's work calls before each step that touches storage, with
// the file system the step is on (FollowLinks.h): that is where the worker
// counts from then on, should its waiter give up on it. False when that
// file system refuses new work: the work gives up at once.
class StorageSteps {
public:
    explicit StorageSteps(std::shared_ptr<detail::ErrandPlace> place) : place_(std::move(place)) {}
    bool operator()(StorageKey key) const {
        const std::lock_guard lock(place_->mutex);
        if (key == place_->at)
            return true;
        if (detail::LeftBehind::instance().refuses(key))
            return false;
        place_->at = key;
        if (place_->abandoned)
            detail::LeftBehind::instance().move(place_->ticket, key);
        return true;
    }

private:
    std::shared_ptr<detail::ErrandPlace> place_;
};

// Runs work() on a thread of its own and waits for its result until
// deadline. Empty when the deadline passed first (or no thread could be
// started); the result, when it comes later, is destroyed on the worker's
// thread. work must own everything it touches: it may outlive the caller.
// Work that may reach other file systems than `key` names (a path's links)
// takes a StorageSteps and tells it each one.
template <class Result, class Work>
std::optional<Result> waitUntil(StorageKey key, StorageClock::time_point deadline, Work work) {
    if (detail::LeftBehind::instance().refuses(key))
        return std::nullopt;
    auto errand = std::make_shared<detail::Errand<Result>>();
    errand->at = key;
    try {
        std::thread([errand, work = std::move(work)]() mutable {
            bool late = false;
            detail::LeftBehind::Ticket ticket = 0;
            {
                Result result = [&] {
                    if constexpr (std::is_invocable_v<Work&, const StorageSteps&>)
                        return work(StorageSteps(errand));
                    else
                        return work();
                }();
                std::unique_lock lock(errand->mutex);
                errand->finished = true;
                late = errand->abandoned;
                ticket = errand->ticket;
                if (!late) {
                    errand->result.emplace(std::move(result));
                    errand->done.notify_all();
                }
                // A late result is dropped here, after the unlock: nobody
                // takes it.
            }
            if (late)
                detail::LeftBehind::instance().remove(ticket);
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::unique_lock lock(errand->mutex);
    if (!errand->done.wait_until(lock, deadline, [&] { return errand->finished; })) {
        errand->abandoned = true;
        errand->ticket = detail::LeftBehind::instance().add(errand->at, StorageClock::now());
        return std::nullopt;
    }
    return std::move(errand->result);
}

// Whether new work on the file system `key` names is refused at once, as
// too many of its workers are still stuck in it.
inline bool storageRefuses(StorageKey key) {
    return detail::LeftBehind::instance().refuses(key);
}

// A thread of another shape, one that nobody waits for (a reader that runs
// as long as its track plays), is let go when its owner lets go of it while
// it still runs; should it not come back within StorageWait, it counts as a
// worker its waiter gave up on until it does.
using LeftBehindTicket = detail::LeftBehind::Ticket;
inline LeftBehindTicket countLeftBehind(StorageKey key) {
    return detail::LeftBehind::instance().add(key, StorageClock::now() + StorageWait);
}
inline void uncountLeftBehind(LeftBehindTicket ticket) {
    detail::LeftBehind::instance().remove(ticket);
}

template <class Result, class Work> std::optional<Result> waitWithin(StorageKey key, Work work) {
    return waitUntil<Result>(key, StorageClock::now() + StorageWait, std::move(work));
}

// Drops the last reference to something whose end touches the file system
// (closing a descriptor makes a FUSE or NFS file system flush), on a worker,
// waiting for it until deadline. False when it was left to the worker.
template <class Owner>
bool releaseUntil(StorageKey key, StorageClock::time_point deadline, Owner owner) {
    return waitUntil<bool>(key, deadline,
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
