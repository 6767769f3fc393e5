#pragma once

// The links of a path followed by their text, one step at a time, on the
// worker that does the storage work: before each step that touches storage
// it names the file system that step is on, so that a worker stuck there is
// counted against the mount it is really stuck on (a link on the local disk
// into a share that hangs is the share's trouble, not the disk's), and work
// that reaches a file system that refuses gives up at once. By hand, as no
// library does it: realpath(3) and the kernel's own walk touch every file
// system on the way without a word of where they are, and do not tell where
// they stopped.

#include "platform/os/StorageKey.h"

#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::os {

// The kernel's own limit of links in one walk; past it, ELOOP.
inline constexpr int MostLinksFollowed = 40;

struct FollowedPath {
    std::string path;   // absolute, with no link, "." or ".." left in it
    StorageKey storage; // the file system its last step was on
    int error = 0;      // the errno of the step that failed; ETIMEDOUT where refused
};

// [storage worker] `path` with its links followed as the kernel would:
// a relative link against the link's folder, ".." after what came before
// is followed. `touching(StorageKey)` is told each step's file system before
// the step; false gives up there. The last component need not exist: then
// the error is the kernel's for it.
// `mounts` is the table read for the walk, or for several (a folder's
// entries).
template <class Touching>
FollowedPath followLinks(const MountTable& mounts, std::string_view path, Touching&& touching) {
    FollowedPath out;
    std::string rest = detail::joinedToWorkingFolder(path);
    std::string& resolved = out.path; // "" stands for "/"
    int links = 0;
    bool stepped = false;
    std::size_t at = 0;
    while (at < rest.size()) {
        const std::size_t slash = rest.find('/', at);
        const std::size_t end = slash == std::string::npos ? rest.size() : slash;
        const std::string_view part(rest.data() + at, end - at);
        at = end == rest.size() ? end : end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            resolved.erase(resolved.empty() ? 0 : resolved.rfind('/'));
            continue;
        }
        std::string next = resolved + '/';
        next += part;
        out.storage = mounts.keyOf(next);
        stepped = true;
        if (!touching(out.storage)) {
            out.error = ETIMEDOUT;
            return out;
        }
        struct stat info {};
        if (::lstat(next.c_str(), &info) != 0) {
            out.error = errno;
            resolved = std::move(next);
            return out;
        }
        if (!S_ISLNK(info.st_mode)) {
            resolved = std::move(next);
            continue;
        }
        if (++links > MostLinksFollowed) {
            out.error = ELOOP;
            return out;
        }
        // A link's text is shorter than PATH_MAX, as a path is.
        std::string target(PATH_MAX, '\0');
        const ssize_t got = ::readlink(next.c_str(), target.data(), target.size());
        if (got < 0 || got == static_cast<ssize_t>(target.size())) {
            out.error = got < 0 ? errno : ENAMETOOLONG;
            return out;
        }
        target.resize(static_cast<std::size_t>(got));
        if (target.empty()) {
            out.error = ENOENT;
            return out;
        }
        if (target.front() == '/')
            resolved.clear();
        rest = target + '/' + rest.substr(at);
        at = 0;
    }
    if (resolved.empty())
        resolved.push_back('/');
    if (!stepped)
        out.storage = mounts.keyOf(resolved);
    return out;
}

template <class Touching> FollowedPath followLinks(std::string_view path, Touching&& touching) {
    return followLinks(MountTable(), path, std::forward<Touching>(touching));
}

} // namespace platform::os
