/*
 * Measures how late the recorder reports a sound and takes that lag off what it hears later.
 * recorderDelay times one probe tone, medianRecorderDelay repeats it, and FirstAudio::at subtracts
 * the delay it was built with. Times are seconds on the clock of now(), and a NAN delay makes
 * every later answer NAN too.
 */
#include "FirstAudio.h"

#include "Clock.h"
#include "Format.h"

#include <cmath>
#include <cstdio>
#include <pulse/error.h>
#include <pulse/simple.h>

namespace morvek::bench {

double recorderDelay(const morvek::sound::MonitorRecorder& recorder) {
    pa_sample_spec format{PA_SAMPLE_S16LE, 44100, 2};
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(20000, &format));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int error = 0;
    pa_simple* s = pa_simple_new(nullptr, "startup-bench-probe", PA_STREAM_PLAYBACK, nullptr,
                                 "probe", &format, nullptr, &attr, &error);
    if (!s) {
        std::fprintf(stderr, "probe: %s\n", pa_strerror(error));
        return NAN;
    }
    const int chunk = 441; // 10 ms
    std::vector<int16_t> silence(chunk * 2, 0), tone(chunk * 2);
    for (int i = 0; i < chunk; ++i)
        tone[2 * i] = tone[2 * i + 1] = int16_t(16000 * std::sin(2 * M_PI * 440 * i / 44100.0));
    // 300 ms of silence goes through a buffer of about 20 ms first, so the stream is already
    // playing when its latency is read.
    for (int i = 0; i < 30; ++i)
        pa_simple_write(s, silence.data(), silence.size() * 2, &error);
    const double written = now();
    const pa_usec_t queued = pa_simple_get_latency(s, &error);
    // The next sample written is heard once the queue has played out: written at 10.000 with 25000
    // us queued gives 10.025, and a tone heard at 10.060 then means a delay of 0.035.
    const double atSink = written + double(queued) / 1e6;
    for (int i = 0; i < 20; ++i)
        pa_simple_write(s, tone.data(), tone.size() * 2, &error);
    pa_simple_drain(s, &error);
    pa_simple_free(s);
    sleepFor(0.3);
    const double heard = recorder.firstToneAfter(written);
    return heard < 0 ? NAN : heard - atSink;
}

double medianRecorderDelay(const morvek::sound::MonitorRecorder& recorder, int probes,
                           std::vector<double>* each) {
    for (int i = 0; i < probes; ++i)
        each->push_back(recorderDelay(recorder));
    return median(*each);
}

double FirstAudio::at(double after) const {
    const double heard = recorder_.firstToneAfter(after);
    return heard < 0 ? NAN : heard - delay_;
}

} // namespace morvek::bench
