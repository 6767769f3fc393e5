#pragma once

// The player's start-up step by step: one run of `start` under
// strace --seccomp-bpf (programs started and ended, connections to X and to
// the sound server), beside its window's map and its first sound.

#include "Round.h"

#include <string>

namespace morvek::bench {

void timeline(const Bench& b, const std::string& start);

} // namespace morvek::bench
