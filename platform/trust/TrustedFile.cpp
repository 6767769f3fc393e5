/*
 * Opens a path one component at a time and keeps the final descriptor only if each step passes the
 * checks on owner, write access and mount. The walk holds a stack of open, checked folders and a
 * queue of names still to visit; a symbolic link feeds its target back into that queue. A failed
 * check goes through refuse(), which records the reason and leaves no descriptor. Success moves
 * the descriptor into the object, which closes it when destroyed.
 */
#include "platform/trust/TrustedFile.h"

#include "platform/os/Fd.h"
#include "platform/trust/ForeignMounts.h"
#include "platform/trust/PrivateGroup.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::trust {
namespace {

// As many links as the kernel follows in one path.
constexpr int MaxLinks = 40;

bool trustedOwner(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

// Who besides the owner may write, or nullptr when no one may.
const char* otherWriters(const struct stat& st) {
    if (st.st_mode & S_IWOTH)
        return "others";
    // The account lookups run only when the group bit is set.
    if ((st.st_mode & S_IWGRP) && !isUsersPrivateGroup(st.st_gid))
        return "its group";
    return nullptr;
}

// "/a//b/." gives "a", "b". A ".." is kept, since only the walk knows which folder it leads back
// to.
std::deque<std::string> components(const std::string& path) {
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        std::string part = path.substr(start, slash - start);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        start = slash + 1;
    }
    return parts;
}

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

TrustedFile::TrustedFile(const std::string& path) {
    walk(path);
}

TrustedFile::~TrustedFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

// The name is good only while this object holds the descriptor; a caller must not keep it longer.
std::string TrustedFile::procPath() const {
    return "/proc/self/fd/" + std::to_string(fd_);
}

void TrustedFile::refuse(std::string reason) {
    reason_ = std::move(reason);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void TrustedFile::walk(const std::string& path) {
    if (path.empty() || path.front() != '/')
        return refuse("\"" + path + "\" is not an absolute path");
    const ForeignMounts foreign;
    if (!foreign.error().empty())
        return refuse(foreign.error());
    auto onForeignMount = [&](const struct stat& st) {
        return foreign.contains(st.st_dev);
    };
    const char* const foreignMount = " is on a file system that another user mounted";

    struct Folder {
        // Each folder stays open while it is on the stack, so ".." returns to the very inode that
        // was checked instead of asking the file system again.
        Fd fd;
        std::string shown;
    };
    std::vector<Folder> folders;
    {
        Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (root.get() < 0 || ::fstat(root.get(), &st) != 0)
            return refuse(systemError("/"));
        if (onForeignMount(st))
            return refuse(std::string("/") + foreignMount);
        if (!trustedOwner(st.st_uid))
            return refuse("/ belongs to another user");
        if (const char* who = otherWriters(st); who && !(st.st_mode & S_ISVTX))
            return refuse(std::string("/ is writable by ") + who);
        // Shown as an empty string, so that its children read "/usr" and not "//usr".
        folders.push_back({std::move(root), ""});
    }

    std::deque<std::string> todo = components(path);
    int links = 0;
    while (!todo.empty()) {
        const std::string name = std::move(todo.front());
        todo.pop_front();
        if (name == "..") {
            // The folder above was checked on the way down, or is the root.
            if (folders.size() > 1)
                folders.pop_back();
            continue;
        }
        const std::string shown = folders.back().shown + "/" + name;
        // Opened relative to the checked parent's descriptor, so a path above that is renamed
        // meanwhile changes nothing. O_PATH with O_NOFOLLOW opens a link itself.
        Fd entry(::openat(folders.back().fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (entry.get() < 0 || ::fstat(entry.get(), &st) != 0)
            return refuse(systemError(shown));
        // Its owner and mode are only what that file system says.
        if (onForeignMount(st))
            return refuse(shown + foreignMount);
        // In a folder that others may write, the sticky bit keeps them from
        // replacing what is not theirs, but not from creating their own: so
        // every entry, there as anywhere, must be root's or the user's.
        if (!trustedOwner(st.st_uid))
            return refuse(shown + " belongs to another user");

        if (S_ISLNK(st.st_mode)) {
            // Counted over the whole walk, which also ends a loop of links: the 41st is refused.
            if (++links > MaxLinks)
                return refuse(shown + ": too many symbolic links");
            char target[PATH_MAX];
            // The empty name reads the link behind the descriptor, the same inode whose owner was
            // just checked.
            const ssize_t n = ::readlinkat(entry.get(), "", target, sizeof target);
            // A target that fills the buffer may have been cut off. Ruling out zero also makes
            // text.front() valid below.
            if (n <= 0 || n == static_cast<ssize_t>(sizeof target))
                return refuse(shown + ": an unreadable symbolic link");
            const std::string text(target, static_cast<std::size_t>(n));
            std::deque<std::string> more = components(text);
            // With /opt/app linking to "v2", the path /opt/app/run has "run" left and goes on with
            // "v2", "run". The link was not pushed, so /opt is still on top and a relative target
            // starts there; an absolute one drops back to the root.
            todo.insert(todo.begin(), more.begin(), more.end());
            if (text.front() == '/')
                folders.resize(1);
            continue;
        }

        if (todo.empty()) {
            if (!S_ISREG(st.st_mode))
                return refuse(shown + " is not a regular file");
            // The sticky bit is no excuse here: it guards the entries of a folder, not the
            // contents of a file.
            if (const char* who = otherWriters(st))
                return refuse(shown + " is writable by " + who);
            // Ownership passes to the object; otherwise entry would close the descriptor on
            // return.
            fd_ = entry.release();
            device_ = st.st_dev;
            inode_ = st.st_ino;
            return;
        }

        if (!S_ISDIR(st.st_mode))
            return refuse(shown + " is not a folder");
        if (const char* who = otherWriters(st); who && !(st.st_mode & S_ISVTX))
            return refuse(shown + " is writable by " + who + " and has no sticky bit");
        folders.push_back({std::move(entry), shown});
    }
    // Reached when the names run out on a folder, as with "/" or "/usr/..".
    refuse(path + " is not a regular file");
}

} // namespace platform::trust
