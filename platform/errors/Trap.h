#pragma once

#include "Error.h"

#include <QString>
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
    std::function<void(const Error&)> report; // default: the error reporter below
    std::function<void(int status)> end;      // default: end the process
};

void setUncaughtErrorPolicy(UncaughtErrorPolicy policy);
void resetUncaughtErrorPolicy();

// How the default report tells the user: the title is the program's name,
// the text the classic "Run-time error" message. Until one is set, it says
// it on stderr alone, so that this library needs no windowing system; the
// toolkit sets its message box here once the application has a display.
using ErrorReporter = std::function<void(const QString& title, const QString& text)>;
void setErrorReporter(ErrorReporter reporter);

// The stderr line every message is also said as, where no one may see a box.
void reportOnStderr(const QString& title, const QString& text);

// The message an error that reached no trap is told with.
QString uncaughtErrorText(const Error& error);

// Runs one event handler. Every handler the toolkit calls goes through here,
// so no exception ever escapes into Qt's event loop.
void runHandler(const std::function<void()>& handler);

// Reports an error that reached no trap and ends the program.
void failUncaught(const Error& error);

} // namespace platform
