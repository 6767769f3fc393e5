/*
 * Keeps a steady-clock epoch with the wall-clock time read right beside it, so that now() and the
 * sleeps count seconds from one point.
 */
#include "Clock.h"

#include <thread>
#include <time.h>

namespace morvek::bench {

namespace {
Clock::time_point g_epoch = Clock::now();
double g_realAtEpoch = 0;
} // namespace

Clock::time_point epoch() {
    return g_epoch;
}

double realAtEpoch() {
    return g_realAtEpoch;
}

void startClock() {
    timespec real{};
    // The two clocks are read back to back so that they name the same instant: wall-clock time w
    // lies at w - realAtEpoch().
    g_epoch = Clock::now();
    clock_gettime(CLOCK_REALTIME, &real);
    g_realAtEpoch = double(real.tv_sec) + double(real.tv_nsec) / 1e9;
}

double now() {
    return morvek::sound::secondsSince(g_epoch);
}

void sleepFor(double seconds) {
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// A time already past returns at once, since sleepFor ignores zero and negative spans.
void sleepUntil(double t) {
    sleepFor(t - now());
}

} // namespace morvek::bench
