#pragma once

// Sound output to a PulseAudio (or PipeWire) server through libpulse's
// asynchronous API, on the audio thread's own main loop: one connection
// for the life of the engine, opened as soon as the engine exists, and one
// stream kept across plays while the format stays the same. Nothing here
// waits for the server: a server that hangs only leaves the stream without
// room, and everything is let go without a reply. Every call runs on the
// audio thread, and so do the callbacks, from its main loop's dispatch.

#include "mp3play/Output.h"

#include <pulse/context.h>
#include <pulse/mainloop-api.h>
#include <pulse/stream.h>
#include <string>

namespace mp3play {

// [audio thread]
class PulseOutput final : public Output {
public:
    explicit PulseOutput(pa_mainloop_api* loop);
    ~PulseOutput() override;
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    void newTrack(const std::string& mediaName) override;
    bool begin(long rate, int channels) override;
    std::size_t room() override;
    unsigned char* buffer(std::size_t* bytes) override;
    bool commit(std::size_t bytes) override;
    std::int64_t pause() override;
    void resume() override;
    void drop() override;
    void finish() override;
    bool finished() override { return drained_; }
    bool failed() const override { return failed_; }
    bool blocks() const override { return false; }
    Clock::time_point checkAt() const override { return Clock::time_point::max(); }

private:
    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onDrained(pa_stream* stream, int success, void* self);

    // Connects anew when the server went away or never answered no.
    void reconnect();
    // What mixers list the stream as: the track's title, or its file's
    // name. Any bytes; what is not UTF-8 in them is replaced.
    void setMediaName(const std::string& name);

    void connect();
    void disconnect();
    void openStream();
    void closeStream();
    void cork(bool corked);
    void renameStream();
    void cancelDrain();
    bool streamReady() const;

    pa_mainloop_api* const loop_;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_operation* drain_ = nullptr;
    long rate_ = 44100;
    int channels_ = 2;
    bool corked_ = true; // what the stream should be, applied once it is ready
    bool drained_ = false;
    bool failed_ = false;
    void* writing_ = nullptr;
    std::string mediaName_;  // asked for, valid UTF-8
    std::string streamName_; // what the stream carries on the server
};

} // namespace mp3play
