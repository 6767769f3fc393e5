/*
 * Runs event handlers, turns whatever they throw into an Error, reports it and ends the process.
 * runHandler maps the exception, failUncaught hands it to the current policy, and the default
 * policy's report goes on to the current reporter. The two are separate process-wide settings:
 * resetting the policy leaves the reporter as it was.
 */
#include "Trap.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace platform {
namespace {

ErrorReporter& reporter() {
    static ErrorReporter current = reportOnStderr;
    return current;
}

void showMessage(const Error& error) {
    reporter()(QCoreApplication::applicationName(), uncaughtErrorText(error));
}

// The process ends at once: the window and the control's audio thread go with it,
// as they do when the classic runtime ends a program on an error.
void endProcess(int status) {
    std::_Exit(status);
}

UncaughtErrorPolicy& policy() {
    static UncaughtErrorPolicy current{showMessage, endProcess};
    return current;
}

} // namespace

void reportOnStderr(const QString& title, const QString& text) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(title),
                 qPrintable(QString(text).replace('\n', ' ')));
    std::fflush(stderr);
}

QString uncaughtErrorText(const Error& error) {
    // The number goes in first, so a "%1" inside the description is left as it stands.
    return QStringLiteral("Run-time error '%1':\n\n%2")
        .arg(error.number())
        .arg(error.description());
}

void setErrorReporter(ErrorReporter r) {
    reporter() = r ? std::move(r) : ErrorReporter(reportOnStderr);
}

void setUncaughtErrorPolicy(UncaughtErrorPolicy p) {
    // Calling an empty std::function throws, so a part left empty gets its default.
    if (!p.report)
        p.report = showMessage;
    if (!p.end)
        p.end = endProcess;
    policy() = std::move(p);
}

void resetUncaughtErrorPolicy() {
    policy() = UncaughtErrorPolicy{showMessage, endProcess};
}

void failUncaught(const Error& error) {
    policy().report(error);
    // A replaced end may return; runHandler then returns normally too.
    policy().end(1);
}

void runHandler(const std::function<void()>& handler) {
    // Error and bad_alloc derive from std::exception, so they are caught ahead of it to keep their
    // own numbers.
    try {
        handler();
    } catch (const Error& error) {
        failUncaught(error);
    } catch (const std::bad_alloc&) {
        failUncaught(Error(err::OutOfMemory, describe(err::OutOfMemory)));
    } catch (const std::exception& e) {
        failUncaught(Error(err::InternalError, QString::fromLocal8Bit(e.what())));
    } catch (...) {
        failUncaught(Error(err::InternalError, describe(err::InternalError)));
    }
}

} // namespace platform
