#pragma once

// The engine's mutex and lock, in the form Clang's thread-safety analysis
// checks (the clang build compiles the engine with -Wthread-safety as an
// error): which mutex guards which member, and which functions must hold a
// mutex or must not. libstdc++'s std::mutex carries no such attributes,
// hence this thin wrapper; other compilers see plain std::mutex.

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define MP3PLAY_THREADS(x) __attribute__((x))
#else
#define MP3PLAY_THREADS(x)
#endif
#define CAPABILITY(name) MP3PLAY_THREADS(capability(name))
#define SCOPED_CAPABILITY MP3PLAY_THREADS(scoped_lockable)
#define GUARDED_BY(mutex) MP3PLAY_THREADS(guarded_by(mutex))
#define REQUIRES(...) MP3PLAY_THREADS(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) MP3PLAY_THREADS(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) MP3PLAY_THREADS(acquire_capability(__VA_ARGS__))
#define RELEASE(...) MP3PLAY_THREADS(release_capability(__VA_ARGS__))
// The lock order, where one object holds both mutexes' names: clang checks
// it with -Wthread-safety-beta.
#define ACQUIRED_BEFORE(...) MP3PLAY_THREADS(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) MP3PLAY_THREADS(acquired_after(__VA_ARGS__))

namespace mp3play {

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// Holds a Mutex for its scope; waits on a condition with it.
class SCOPED_CAPABILITY Lock {
public:
    explicit Lock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~Lock() RELEASE() { mutex_.unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // The mutex is let go while waiting and held again when `done` is asked
    // and on return; `done` says so with REQUIRES.
    template <class Done> void wait(std::condition_variable_any& wake, Done done) {
        wake.wait(mutex_, done);
    }
    template <class Done>
    bool waitFor(std::condition_variable_any& wake, std::chrono::milliseconds most, Done done) {
        return wake.wait_for(mutex_, most, done);
    }

private:
    Mutex& mutex_;
};

} // namespace mp3play
