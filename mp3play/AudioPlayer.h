#pragma once

// What the audio thread does with its commands: decodes the track of the
// running Play into the first output that takes it, and moves through the
// phases of a Play as the table below allows.

#include "mp3play/Channel.h"
#include "mp3play/Output.h"
#include "mp3play/OutputChain.h"
#include "mp3play/ReadAhead.h"

#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mpg123.h>
#include <optional>
#include <vector>

struct pa_mainloop_api;

namespace mp3play {

// Where a Play is. Idle: none (not started, ended, or stopped). Buffering:
// waiting for the reader to bring the first frames, which give the format.
// Playing: decoding into the output. Switching: the decoder's format
// changed, and what the output holds in the old one plays out before it is
// begun anew. Ending: all decoded, the output playing out what it holds.
// Each of these paused is a phase of its own, which Resume goes back from.
enum class Phase : std::uint8_t {
    Idle,
    Buffering,
    BufferingPaused,
    Playing,
    Switching,
    Ending,
    Paused,
    SwitchingPaused,
    EndingPaused,
};

enum class PhaseEvent : std::uint8_t {
    Open,         // a Play with a reader of its track
    Start,        // an output took the track's format
    Stop,         // stopped, played to its end, or it could not play
    FormatChange, // a new format, with audio of the old one in the output
    Switched,     // that audio played out, and the output took the new one
    DecodeEnd,    // the decoder gave all there is
    Pause,
    Rewind, // the output lost what it held; decoding goes back to what was heard
    Resume,
};

struct PhaseMove {
    Phase from;
    PhaseEvent event;
    Phase to;
};

// Every move a Play can make. A pair missing here is not a move: a Pause or
// a Resume that finds none is ignored, as the caller may send one after the
// Play ended by itself; any other is a fault of the audio thread's, which
// stops the Play (AudioPlayer::go).
inline constexpr PhaseMove PhaseMoves[] = {
    {Phase::Idle, PhaseEvent::Open, Phase::Buffering},
    {Phase::Buffering, PhaseEvent::Start, Phase::Playing},

    {Phase::Playing, PhaseEvent::FormatChange, Phase::Switching},
    {Phase::Switching, PhaseEvent::Switched, Phase::Playing},
    {Phase::Playing, PhaseEvent::DecodeEnd, Phase::Ending},

    {Phase::Buffering, PhaseEvent::Pause, Phase::BufferingPaused},
    {Phase::Playing, PhaseEvent::Pause, Phase::Paused},
    {Phase::Switching, PhaseEvent::Pause, Phase::SwitchingPaused},
    {Phase::Ending, PhaseEvent::Pause, Phase::EndingPaused},
    // Not while switching: the decoder is past the change of format, and
    // what the output lost of the old one is not played again.
    {Phase::Paused, PhaseEvent::Rewind, Phase::Paused},
    {Phase::EndingPaused, PhaseEvent::Rewind, Phase::Paused},
    {Phase::BufferingPaused, PhaseEvent::Resume, Phase::Buffering},
    {Phase::Paused, PhaseEvent::Resume, Phase::Playing},
    {Phase::SwitchingPaused, PhaseEvent::Resume, Phase::Switching},
    {Phase::EndingPaused, PhaseEvent::Resume, Phase::Ending},

    {Phase::Idle, PhaseEvent::Stop, Phase::Idle},
    {Phase::Buffering, PhaseEvent::Stop, Phase::Idle},
    {Phase::BufferingPaused, PhaseEvent::Stop, Phase::Idle},
    {Phase::Playing, PhaseEvent::Stop, Phase::Idle},
    {Phase::Switching, PhaseEvent::Stop, Phase::Idle},
    {Phase::Ending, PhaseEvent::Stop, Phase::Idle},
    {Phase::Paused, PhaseEvent::Stop, Phase::Idle},
    {Phase::SwitchingPaused, PhaseEvent::Stop, Phase::Idle},
    {Phase::EndingPaused, PhaseEvent::Stop, Phase::Idle},
};

constexpr std::optional<Phase> nextPhase(Phase from, PhaseEvent event) {
    for (const PhaseMove& move : PhaseMoves)
        if (move.from == from && move.event == event)
            return move.to;
    return std::nullopt;
}

// One row per pair, so that the table reads as it is looked up.
static_assert([] {
    for (auto a = std::begin(PhaseMoves); a != std::end(PhaseMoves); ++a)
        for (auto b = std::next(a); b != std::end(PhaseMoves); ++b)
            if (a->from == b->from && a->event == b->event)
                return false;
    return true;
}());

// Every phase can be stopped: what a move the table lacks falls back on.
static_assert([] {
    for (Phase from :
         {Phase::Idle, Phase::Buffering, Phase::BufferingPaused, Phase::Playing, Phase::Switching,
          Phase::Ending, Phase::Paused, Phase::SwitchingPaused, Phase::EndingPaused})
        if (nextPhase(from, PhaseEvent::Stop) != Phase::Idle)
            return false;
    return true;
}());

// [audio thread] Decodes the running Play into an output, from what its
// reader has read ahead (libmpg123's feed mode): it never reads a file.
// Everything it holds is its own, but the read-ahead, shared with the reader.
class AudioPlayer {
public:
    AudioPlayer(const Drivers& drivers, pa_mainloop_api* loop, std::atomic<std::uint64_t>& done);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    void handle(const Command& command);
    // Decodes as much as the output takes now, and moves on when it has
    // played out or gone.
    void work();
    // How long the main loop may sleep: until an event, unless a blocking
    // output wants its next buffer or its drain deadline.
    int timeoutUs() const;

private:
    void start(const std::shared_ptr<TrackFeed>& feed, std::uint64_t generation);
    // Once the first frames have come: an output for their format.
    void begin();
    // Gives the decoder what the reader has brought. False when nothing
    // came; *ended then tells whether nothing more will.
    bool feedDecoder(bool* ended);
    // The first output after `failed` in the list that takes the format.
    Output* fallbackAfter(const Output* failed);
    void fill();
    bool changeFormat();
    void pause();
    void resume();
    // Played to its end, or could not play: the caller sees the file open
    // and not playing.
    void finish();
    void stopPlayback();

    // Whether the table has the move, and making it. False: the table has
    // none, and the Play was stopped.
    bool can(PhaseEvent event) const { return nextPhase(phase_, event).has_value(); }
    bool go(PhaseEvent event);
    // The output is being driven: a Play under way and not paused.
    bool driving() const {
        return phase_ == Phase::Playing || phase_ == Phase::Switching || phase_ == Phase::Ending;
    }

    std::atomic<std::uint64_t>& finished_;
    // In the order they are tried.
    std::vector<std::unique_ptr<Output>> outputs_;
    Output* output_ = nullptr;

    std::shared_ptr<TrackFeed> feed_;
    std::vector<unsigned char> input_; // from the read-ahead to the decoder
    std::uint64_t generation_ = 0;
    mpg123_handle* decoder_ = nullptr;
    Phase phase_ = Phase::Idle;
    long rate_ = 0;
    int channels_ = 0;
    long rateNext_ = 0;
    int channelsNext_ = 0;
    bool committed_ = false; // audio given to the output in this format
    bool more_ = false;      // the output had room left after a fill
    int emptyReads_ = 0;
    int bufferingFeeds_ = 0;
};

} // namespace mp3play
