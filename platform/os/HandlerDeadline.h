#pragma once

// One bound per handler, not per wait. A handler may wait on storage more
// than once (a folder list, then the file list its change handler writes,
// then a control's open), and every one of those waits ends by the same
// deadline: the one the outermost handler running on this thread opened. A
// wait outside any handler gets a bound of its own.

#include "platform/os/BoundedWait.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace platform::os {

// What a handler may spend waiting on storage in all: the rest of the
// window's second is for the handler's own work and the desktop's round
// trip, so that no keypress leaves the window unanswered longer than that.
inline constexpr std::chrono::milliseconds HandlerBound{800};

class HandlerDeadline {
public:
    // Opens a deadline HandlerBound from now, unless one is open already on
    // this thread (a nested handler shares its caller's).
    HandlerDeadline() : HandlerDeadline(HandlerBound) {}
    // The same, `within` from now and never past StorageWait: a call that
    // crosses into a module carries what is left of its caller's deadline,
    // as the module's code has a deadline of its own.
    explicit HandlerDeadline(StorageClock::duration within) {
        Open& open = current();
        if (open.depth++ == 0) {
            const StorageClock::duration bound = std::clamp<StorageClock::duration>(
                within, StorageClock::duration::zero(), StorageWait);
            open.deadline = StorageClock::now() + bound;
            open.id = ++lastId();
        }
    }
    ~HandlerDeadline() {
        Open& open = current();
        if (--open.depth == 0)
            open.id = 0;
    }
    HandlerDeadline(const HandlerDeadline&) = delete;
    HandlerDeadline& operator=(const HandlerDeadline&) = delete;

    // The open handler's deadline, or StorageWait from now outside one.
    static StorageClock::time_point deadline() {
        const Open& open = current();
        return open.depth > 0 ? open.deadline : StorageClock::now() + StorageWait;
    }
    // What is left until deadline(), never less than nothing.
    static StorageClock::duration remaining() {
        return std::max(deadline() - StorageClock::now(), StorageClock::duration::zero());
    }
    // Names the open handler's run, never the same twice; 0 outside one.
    static std::uint64_t id() { return current().id; }

private:
    struct Open {
        int depth = 0;
        StorageClock::time_point deadline{};
        std::uint64_t id = 0;
    };
    static Open& current() {
        thread_local Open open;
        return open;
    }
    static std::uint64_t& lastId() {
        thread_local std::uint64_t last = 0;
        return last;
    }
};

} // namespace platform::os
