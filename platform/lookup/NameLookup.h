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
// the command lines were written for a system that ignores case. A name with
// a '/' is no bare name: whoever gave it chose the file.
namespace platform::lookup {

using Accept = std::function<bool(const std::filesystem::path&)>;

// The folder that holds the running program's own file.
std::optional<std::filesystem::path> ownFolder();

// The folders a bare module name is looked for in, in order.
std::vector<std::filesystem::path> moduleFolders();

// The folders a bare program name is looked for in, in order; `path` is the
// value of PATH, or nullopt when PATH is not set (the system's default then
// applies, as it does for execvp).
std::vector<std::filesystem::path> programFolders(const std::optional<std::string>& path);

// The entry of `folder` that `spellings` stand for, among those `accept`
// takes: spellings[0] exactly as written; failing that, the entry whose name
// equals a spelling without regard to ASCII case, an earlier spelling beating
// a later one and, among equals, the first in byte order, so the choice never
// depends on the order the file system lists its entries in.
std::optional<std::filesystem::path> findIn(const std::filesystem::path& folder,
                                            const std::vector<std::string>& spellings,
                                            const Accept& accept);

// The first match of findIn over `folders`.
std::optional<std::filesystem::path>
findInFolders(const std::vector<std::filesystem::path>& folders,
              const std::vector<std::string>& spellings, const Accept& accept);

} // namespace platform::lookup
