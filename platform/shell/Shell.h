#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace platform {

namespace windowstyle {
// Shown in its normal size and place, and activated: the only style used.
constexpr int NormalFocus = 1;
} // namespace windowstyle

// Starts the program of a command line and returns at once with its process
// id, without waiting for it to get anywhere. The line is split at blanks into
// the program and its arguments; no shell sees it. A bare program name is
// looked for where platform/lookup/NameLookup.h says: this program's own
// folder, then the absolute folders of PATH, never the current folder as
// such. Names match without regard to case and with or without ".exe", the
// way the system the command lines were written for matches them, and a
// program is started only from a file that passes the walk of
// platform/trust/TrustedFile.h, never from the running program's own file nor
// from another copy of it (platform/shell/ProgramName.h). The new
// program inherits the current folder and the environment. The window style
// is accepted for every value; this platform has no way to pass it on, and a
// program's window shows normally anyway.
// A program that cannot be found or started raises err::FileNotFound, whose
// description says why a file of that name was passed over, if one was.
std::int64_t shell(const QString& commandLine, int windowStyle);

// Waits up to timeoutMs for a program started by shell() to end, and reaps it.
// Returns whether it ended in that time.
bool waitForEnd(std::int64_t processId, int timeoutMs);

// A process file descriptor for a program started by shell(): it becomes
// readable for poll() when the program ends, so a wait can share one poll
// with other things to wait for. The caller closes it and still reaps the
// program (waitForEnd with no time). -1 when the program has already been
// reaped or the system has no process descriptors.
int openProcessDescriptor(std::int64_t processId);

// The parts of shell(), open for testing.
struct CommandLine {
    QString program;
    QStringList arguments;
};
CommandLine splitCommandLine(const QString& commandLine);

// The executable in `folder` that `name` stands for, or an empty string and,
// in *refused, why a file of that name was passed over (empty if none was).
QString findProgramIn(const QString& folder, const QString& name, QString* refused = nullptr);

// The folders a bare program name is looked for in, in order.
QStringList programSearchPath();

// The file a command line's program name stands for, or an empty string and,
// in *refused, the first folder's reason for passing a file over.
QString findProgram(const QString& name, QString* refused = nullptr);

} // namespace platform
