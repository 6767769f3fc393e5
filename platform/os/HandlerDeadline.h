#pragma once

// One bound per handler, not per wait. A handler may wait on storage more
// than once (a folder list, then the file list its change handler writes),
// and every one of those waits ends by the same deadline: the one the
// outermost handler running on this thread opened. A wait outside any
// handler gets a bound of its own.

#include "platform/os/BoundedWait.h"

#include <cstdint>

namespace platform::os {

class HandlerDeadline {
public:
    // Opens a deadline StorageWait from now, unless one is open already on
    // this thread (a nested handler shares its caller's).
    HandlerDeadline() {
        Open& open = current();
        if (open.depth++ == 0) {
            open.deadline = StorageClock::now() + StorageWait;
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
