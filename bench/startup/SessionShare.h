#pragma once

// PSS and USS as if only the desktop session ran beside the subject.
// smaps_rollup splits a shared page among every process on the machine that
// maps it, so on a machine that runs other Qt or GTK programs a subject's
// PSS falls by what they happen to share with it. Here each resident page
// (its frame, from /proc/PID/pagemap) is split only among the subject's
// processes and the session's: the X server, the window manager, the
// session bus and the sound server. Frames are readable by root alone.

#include <set>
#include <sys/types.h>

namespace morvek::bench {

// The session the benchmark runs in: what runs under the outermost of its
// callers that was given the private sound server (tests/harness/
// with-pulse.sh), and that sound server; this process excluded.
std::set<pid_t> sessionProcesses();

struct SessionShare {
    double pssMb; // NAN when frames cannot be read
    double ussMb;
};

SessionShare sessionShare(const std::set<pid_t>& subject, const std::set<pid_t>& session);

} // namespace morvek::bench
