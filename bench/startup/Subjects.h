#pragma once

// Who is measured and how each is started: the player through `start`, as
// its user starts it; the peers as their desktop entries start them, the
// way a desktop does when a file is opened with one (the Exec line, its
// field codes filled in); a peer without an entry as typed at a shell.

#include <optional>
#include <string>
#include <vector>

namespace morvek::bench {

struct Subject {
    std::string name;
    std::vector<std::string> argv;
    std::string windowComm; // the process whose window counts; empty: none
    bool audio = true;
    std::string how; // how it was started, for the report
};

// The first `applications/ID.desktop` along XDG_DATA_HOME and XDG_DATA_DIRS.
std::optional<std::string> findDesktopEntry(const std::string& id);

// The command a desktop runs to open `file` with the entry at `entryPath`:
// its Exec line split by the desktop entry rules of freedesktop.org, %f/%F given
// the path, %u/%U a file:// URI, %c the name, %k the entry, %i the icon.
// Empty with `error` set when the entry has no usable Exec line.
std::vector<std::string> execForFile(const std::string& entryPath, const std::string& file,
                                     std::string* error);

// mpg123 (as typed: it has no desktop entry), Audacious (its entry), a bare
// Qt window and this player (`start` in the track's folder).
std::vector<Subject> subjects(const std::string& start, const std::string& bareWindow,
                              const std::string& track, std::string* error);

// Each one's command, and what it is started as.
void printHowStarted(const std::vector<Subject>& subjects);

// BENCH_ONLY="this player" keeps that one alone, while working on it.
void keepOnlyAskedFor(std::vector<Subject>& subjects);

} // namespace morvek::bench
