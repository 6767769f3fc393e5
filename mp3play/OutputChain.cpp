#include "mp3play/OutputChain.h"

#include "mp3play/Out123Output.h"
#include "mp3play/PulseOutput.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace mp3play {

namespace {

using MakeOutput = std::unique_ptr<Output> (*)(pa_mainloop_api* loop, const std::string& names);

struct OutputKind {
    std::string_view name; // empty: every name no other row has
    MakeOutput make;
};

// The outputs in the order they are tried. "pulse" is the sound server,
// through libpulse on the audio thread's main loop, first wherever it
// stands in the list; every other name is a libout123 driver, and
// libout123 tries them in the list's order.
constexpr OutputKind Kinds[] = {
    {"pulse",
     [](pa_mainloop_api* loop, const std::string&) -> std::unique_ptr<Output> {
         return std::make_unique<PulseOutput>(loop);
     }},
    {{},
     [](pa_mainloop_api*, const std::string& names) -> std::unique_ptr<Output> {
         return std::make_unique<Out123Output>(names);
     }},
};

std::size_t kindOf(std::string_view name) {
    const auto* kind = std::find_if(std::begin(Kinds), std::end(Kinds),
                                    [name](const OutputKind& k) { return k.name == name; });
    if (kind == std::end(Kinds))
        kind = std::find_if(std::begin(Kinds), std::end(Kinds),
                            [](const OutputKind& k) { return k.name.empty(); });
    return static_cast<std::size_t>(kind - std::begin(Kinds));
}

} // namespace

Drivers parseDrivers(const std::string& list) {
    constexpr std::size_t KindCount = std::size(Kinds);
    bool named[KindCount] = {};
    std::string names[KindCount];
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        const std::string name = list.substr(start, end - start);
        if (const std::size_t kind = kindOf(name); !name.empty() && kind < KindCount) {
            // A row of its own serves its one name, however often it is given.
            if (Kinds[kind].name.empty())
                names[kind] += (names[kind].empty() ? "" : ",") + name;
            else
                names[kind] = name;
            named[kind] = true;
        }
        start = end + 1;
    }
    Drivers drivers;
    for (std::size_t kind = 0; kind < KindCount; ++kind)
        if (named[kind])
            drivers.push_back({kind, names[kind]});
    return drivers;
}

std::vector<std::unique_ptr<Output>> makeOutputs(const Drivers& drivers, pa_mainloop_api* loop) {
    std::vector<std::unique_ptr<Output>> outputs;
    for (const OutputChoice& choice : drivers)
        outputs.push_back(Kinds[choice.kind].make(loop, choice.names));
    return outputs;
}

} // namespace mp3play
