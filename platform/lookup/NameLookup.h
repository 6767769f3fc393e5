#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Where a bare name (one without a '/') is looked for, for the programs of the
// launcher's command lines and for the module that the registration tool is
// given. The command lines carry bare names that the system they were written
// for found from the current folder; here the current folder is never
// searched, as anything may lie there (a downloads folder, a shared mount),
// and a stray file named like one of ours would be run or loaded in its place:
//   - a module is looked for beside the running program only;
//   - a program beside the running program, then in the absolute folders of
//     PATH (an empty or relative entry is the current folder by another name,
//     and is passed over).
// Within a folder a name matches the same name written in another case, since
// the command lines were written for a system that ignores case. There a
// folder holds one file per name, whatever its case; here it may hold
// several, and then only the exact name is the one meant: where no entry has
// the exact name and two or more differ from it in case alone, no one could
// say which was meant, and none matches. A name with a '/' is no bare name:
// whoever gave it chose the file.
namespace platform::lookup {

// Whether a file may be taken. When it may not, `why` says why in a few
// words (that it is another user's, say); it stays empty for a file that is
// no candidate at all, like a folder where a program was looked for.
using Accept = std::function<bool(const std::filesystem::path& file, std::string& why)>;

// A lookup's outcome: the file taken, or none and why the entries whose names
// matched were passed over (empty when no name matched, or when the matching
// entries were no candidates at all).
struct Match {
    std::optional<std::filesystem::path> path;
    std::string refused;
};

// The folder that holds the running program's own file.
std::optional<std::filesystem::path> ownFolder();

// The folders a bare module name is looked for in, in order.
std::vector<std::filesystem::path> moduleFolders();

// The folders a bare program name is looked for in, in order; `path` is the
// value of PATH, or nullopt when PATH is not set (the system's default then
// applies, as it does for execvp).
std::vector<std::filesystem::path> programFolders(const std::optional<std::string>& path);

// The entry of `folder` that `spellings` stand for, among those `accept`
// takes: the first spelling that is an entry's exact name; failing that, the
// first spelling that exactly one entry equals without regard to ASCII case.
// A spelling that several taken entries equal in that way matches none of
// them (see above), so the choice never depends on which of them sorts first
// or on the order the file system lists its entries in.
Match findIn(const std::filesystem::path& folder, const std::vector<std::string>& spellings,
             const Accept& accept);

// The first match of findIn over `folders`; when there is none, the first
// folder's reason for passing over an entry.
Match findInFolders(const std::vector<std::filesystem::path>& folders,
                    const std::vector<std::string>& spellings, const Accept& accept);

} // namespace platform::lookup
