#pragma once

// One clock for everything the start-up benchmark stamps: launches, window
// maps, inotify opens and the recorder's samples all count from one epoch.

#include "tests/support/MonitorRecorder.h"

namespace morvek::bench {

using morvek::sound::Clock;

Clock::time_point epoch();
// CLOCK_REALTIME seconds at the epoch, to place strace's wall-clock stamps.
double realAtEpoch();
// Fixes the epoch; called once, before anything is stamped.
void startClock();

double now();
void sleepUntil(double t);
void sleepFor(double seconds);

} // namespace morvek::bench
