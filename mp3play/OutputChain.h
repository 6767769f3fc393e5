#pragma once

// The chain of outputs an engine tries (Output.h says what one output is):
// its list of driver names, read once, and the outputs made from it on the
// audio thread, in the order they are tried. Which class serves which name
// is one table, in OutputChain.cpp.

#include "mp3play/Output.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct pa_mainloop_api;

namespace mp3play {

// One output to make: its row in the table, and the driver names it is
// to serve, comma-separated, in the list's order.
struct OutputChoice {
    std::size_t kind = 0;
    std::string names;
};
using Drivers = std::vector<OutputChoice>;

// [caller's thread] In the table's order, whatever the list's order; an
// output is left out when no name of the list is its.
Drivers parseDrivers(const std::string& list);

// [audio thread] What they need of the thread: its main loop.
std::vector<std::unique_ptr<Output>> makeOutputs(const Drivers& drivers, pa_mainloop_api* loop);

} // namespace mp3play
