#pragma once

// Sound output through libout123's modules (ALSA and the rest), for a
// system without a sound server. Its writes wait for the device, so the
// audio thread gives it one buffer at a time between its commands. The
// device says nothing of how far it has played: that is reckoned from the
// clock. Every call runs on the audio thread.

#include "mp3play/Output.h"

#include <out123.h>
#include <string>
#include <vector>

namespace mp3play {

// [audio thread]
class Out123Output final : public Output {
public:
    explicit Out123Output(std::string drivers);
    ~Out123Output() override;
    Out123Output(const Out123Output&) = delete;
    Out123Output& operator=(const Out123Output&) = delete;

    // Its device is opened afresh by the first begin after a drop anyway.
    void newTrack(const std::string&) override {}
    bool begin(long rate, int channels) override;
    std::size_t room() override;
    unsigned char* buffer(std::size_t* bytes) override;
    bool commit(std::size_t bytes) override;
    std::int64_t pause() override;
    void resume() override;
    void drop() override;
    void finish() override;
    bool finished() override;
    bool failed() const override { return false; }
    bool blocks() const override { return true; }
    Clock::time_point checkAt() const override;

private:
    std::int64_t unplayedFrames() const;
    void close();

    const std::string drivers_;
    out123_handle* output_ = nullptr;
    std::vector<unsigned char> buffer_;
    bool open_ = false;
    bool started_ = false; // out123_start done for rate_ and channels_
    bool paused_ = false;
    bool finishing_ = false;
    long rate_ = 0;
    int channels_ = 0;
    std::size_t frameBytes_ = 4;
    bool writing_ = false; // since the device last started or was dropped
    bool playing_ = false; // the device is known to be playing in real time
    Clock::time_point firstWrite_;
    Clock::time_point anchor_;
    std::int64_t framesAtAnchor_ = 0;
    std::int64_t framesWritten_ = 0;
    Clock::time_point deadline_;
};

} // namespace mp3play
