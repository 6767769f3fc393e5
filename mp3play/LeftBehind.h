#pragma once

// Engine threads that run as long as their work does (a Play's reader, a
// track's length scan) and that nobody ever waits for. Each owns what it
// touches, so that one stuck in a read that hangs harms nothing. Once its
// owner lets it go while it still runs, it counts against its file
// system's limit of workers left behind (platform/os/BoundedWait.h), until
// it comes back: a dead share refuses new work at once, every other file
// system goes on.

#include "platform/os/BoundedWait.h"

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace mp3play {

class Detached {
public:
    // Runs work() on a thread of its own. Null when the file system already
    // has too many workers stuck (unless `evenThen`: a close, which must
    // happen somewhere) or no thread could be started.
    template <class Work>
    static std::unique_ptr<Detached> start(platform::os::StorageKey key, Work work,
                                           bool evenThen = false) {
        if (!evenThen && platform::os::storageRefuses(key))
            return nullptr;
        auto state = std::make_shared<State>();
        try {
            std::thread([state, work = std::move(work)]() mutable {
                work();
                bool counted = false;
                platform::os::LeftBehindTicket ticket = 0;
                {
                    const std::lock_guard lock(state->mutex);
                    state->ended = true;
                    counted = state->abandoned;
                    ticket = state->ticket;
                }
                if (counted)
                    platform::os::uncountLeftBehind(ticket);
            }).detach();
        } catch (const std::system_error&) {
            return nullptr;
        }
        return std::unique_ptr<Detached>(new Detached(key, std::move(state)));
    }

    // The owner lets go; never waits. The work must have been told to stop.
    ~Detached() {
        const std::lock_guard lock(state_->mutex);
        if (!state_->ended) {
            state_->abandoned = true;
            state_->ticket = platform::os::countLeftBehind(key_);
        }
    }
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;

private:
    struct State {
        std::mutex mutex;
        bool ended = false;
        bool abandoned = false;
        platform::os::LeftBehindTicket ticket = 0;
    };
    Detached(platform::os::StorageKey key, std::shared_ptr<State> state)
        : key_(key), state_(std::move(state)) {}

    const platform::os::StorageKey key_;
    const std::shared_ptr<State> state_;
};

} // namespace mp3play
