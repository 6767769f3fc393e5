#pragma once

// The first audible sample at the sink: the recorder of the sink's monitor
// hears it late by its own delay, which a probe tone of known arrival
// measures in the same run.

#include "tests/support/MonitorRecorder.h"

#include <vector>

namespace morvek::bench {

// Plays a tone from here, where the moment it reaches the sink is known from
// the stream's own latency, and sees when the recorder hands it over; NAN if
// it was not heard.
double recorderDelay(const morvek::sound::MonitorRecorder& recorder);

// The median of `probes` such delays; each one in `each`.
double medianRecorderDelay(const morvek::sound::MonitorRecorder& recorder, int probes,
                           std::vector<double>* each);

class FirstAudio {
public:
    FirstAudio(const morvek::sound::MonitorRecorder& recorder, double recorderDelay)
        : recorder_(recorder), delay_(recorderDelay) {}
    // When the first loud 10 ms after `after` left the sink; NAN if none yet.
    double at(double after) const;
    double recorderDelay() const { return delay_; }

private:
    const morvek::sound::MonitorRecorder& recorder_;
    double delay_;
};

} // namespace morvek::bench
