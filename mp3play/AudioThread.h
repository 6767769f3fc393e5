#pragma once

// The audio thread ("mp3play-audio"): its main loop, which sleeps on the
// sound server's socket and on the channel's eventfd, and hands the
// commands it is woken for to an AudioPlayer.

#include "mp3play/Channel.h"
#include "mp3play/OutputChain.h"

#include <memory>

namespace mp3play {

// [audio thread] Its body. It owns the main loop, the outputs and the
// decoder; of the engine it touches the channel alone, which it shares.
void audioThread(std::shared_ptr<Channel> channel, Drivers drivers);

} // namespace mp3play
