#pragma once

// What the hardening tests watch besides results: how long each call keeps
// the caller's thread, and how many threads the process runs.

#include <QDir>
#include <QString>
#include <QTest>
#include <chrono>

namespace hardening {

inline int threadCount() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task"))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                .size());
}

inline int openFileCount() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                                .size());
}

inline double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// A call on the window's thread may not hold it longer than this: a user
// notices a frozen window after about a tenth of a second.
constexpr double PromptMs = 100.0;

} // namespace hardening

// Runs the statement and fails the test when it held the caller's thread
// longer than limitMs.
#define HARDENING_WITHIN(limitMs, statement)                                                       \
    do {                                                                                           \
        const auto hardeningStart_ = std::chrono::steady_clock::now();                             \
        statement;                                                                                 \
        const double hardeningMs_ = hardening::msSince(hardeningStart_);                           \
        if (hardeningMs_ > 10)                                                                     \
            qInfo("%s: %.1f ms", #statement, hardeningMs_);                                        \
        QVERIFY2(hardeningMs_ <= (limitMs), qPrintable(QStringLiteral("%1 took %2 ms")             \
                                                           .arg(QLatin1String(#statement))         \
                                                           .arg(hardeningMs_, 0, 'f', 1)));        \
    } while (false)

#define HARDENING_PROMPT(statement) HARDENING_WITHIN(hardening::PromptMs, statement)
