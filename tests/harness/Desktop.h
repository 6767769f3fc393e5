#pragma once

// What the tests that run the real programs on a private X server ask of
// it through the command-line tools a user has. Header-only.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
#include <cerrno>
#include <signal.h>

namespace morvek::desktop {

// Runs a helper tool and gives back its output, or an empty text.
inline QString output(const QString& program, const QStringList& arguments, int timeoutMs = 20000) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// Asks again until the window shows: a search fails outright when another
// window goes away while it looks.
inline QString firstVisibleWindow(const QString& option, const QString& pattern, int seconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        const QString found = output("xdotool", {"search", "--onlyvisible", option, pattern}, 5000)
                                  .section('\n', 0, 0);
        if (!found.isEmpty())
            return found;
        QThread::msleep(100);
    }
    return {};
}

// Whether the process has gone within `ms`.
inline bool processGone(int pid, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        QThread::msleep(20);
    }
    return false;
}

} // namespace morvek::desktop
