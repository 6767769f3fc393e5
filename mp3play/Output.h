#pragma once

// A sound output as the audio thread drives it: it asks how much the device
// takes now, decodes that much straight into the output's buffer, and never
// waits on a device that can keep it waiting unless the output says it
// blocks. Every call runs on the audio thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace mp3play {

// [audio thread]
class Output {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~Output() = default;

    // A Play starts, before any begin: an output whose device or server
    // went away tries anew, and one that names its stream to the listener
    // takes the track's name (any bytes).
    virtual void newTrack(const std::string& mediaName) = 0;
    // Readies the device for this format, keeping it when it already has
    // it. False when it cannot play now.
    virtual bool begin(long rate, int channels) = 0;
    // Bytes the device takes now; 0 while it is not ready or full.
    virtual std::size_t room() = 0;
    // Where to decode up to *bytes (lowered to what it gives), then commit
    // what was decoded there, 0 for nothing. False: the device is gone.
    virtual unsigned char* buffer(std::size_t* bytes) = 0;
    virtual bool commit(std::size_t bytes) = 0;
    // Silences the device now. Returns the frames it had taken that the
    // listener has not heard and that are lost, to be decoded again.
    virtual std::int64_t pause() = 0;
    virtual void resume() = 0;
    // Silences it and forgets what it holds, keeping it open for the next
    // begin.
    virtual void drop() = 0;
    // Lets what it holds play out; finished() tells when it has.
    virtual void finish() = 0;
    virtual bool finished() = 0;
    // The device or its server went away; the next begin tries anew.
    virtual bool failed() const = 0;
    // True when commit waits for the device to take the audio, so the
    // caller gives it one buffer at a time between its commands.
    virtual bool blocks() const = 0;
    // When finished() should be asked again, for an output that tells no
    // one; Clock::time_point::max() when its events wake the thread.
    virtual Clock::time_point checkAt() const = 0;
};

} // namespace mp3play
