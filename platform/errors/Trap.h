#pragma once

#include "Error.h"

#include <functional>

namespace platform {

// "On Error GoTo End": the handler's body runs; the first Error ends it at
// once, silently, and is cleared. Only the handlers that arm a trap use this.
template <class Body> void onErrorGoToEnd(Body&& body) {
    try {
        body();
    } catch (const Error&) {
        // The trap's target is the handler's end: nothing is undone or reported.
    }
}

// What happens to an error that no trap caught: it is reported, then the
// program ends with a non-zero status. Tests swap the report for a recorder
// and the ending for a flag, so no modal box blocks them.
struct UncaughtErrorPolicy {
    std::function<void(const Error&)> report; // default: stderr and a message box
    std::function<void(int status)> end;      // default: end the process
};

void setUncaughtErrorPolicy(UncaughtErrorPolicy policy);
void resetUncaughtErrorPolicy();

// Runs one event handler. Every handler the toolkit calls goes through here,
// so no exception ever escapes into Qt's event loop.
void runHandler(const std::function<void()>& handler);

// Reports an error that reached no trap and ends the program.
void failUncaught(const Error& error);

} // namespace platform
