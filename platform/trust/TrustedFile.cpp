#include "platform/trust/TrustedFile.h"

#include "platform/os/Fd.h"
#include "platform/trust/ForeignMounts.h"
#include "platform/trust/PrivateGroup.h"

#include <acl/libacl.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <sys/acl.h>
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

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

struct AclDeleter {
    void operator()(void* acl) const { acl_free(acl); }
};

// Who besides its owner may write the inode that `fd` holds: empty when no
// one may; else who, or why that could not be told (`failed`).
struct Writers {
    std::string who;
    bool failed = false;
};

Writers groupWriters(gid_t group) {
    return {isUsersPrivateGroup(group) ? "" : "its group"};
}

Writers otherWriters(int fd, const struct stat& st, const std::string& shown) {
    if (st.st_mode & S_IWOTH)
        return {"others"};
    // With an access ACL the group bits are its mask, which bounds every named
    // user and group and the owning group alike: without the write bit there,
    // none of them may write.
    if (!(st.st_mode & S_IWGRP))
        return {};
    // fgetxattr does not take an O_PATH descriptor; its /proc name reads the
    // same inode.
    const std::string held = "/proc/self/fd/" + std::to_string(fd);
    const std::unique_ptr<void, AclDeleter> acl(acl_get_file(held.c_str(), ACL_TYPE_ACCESS));
    if (!acl) {
        if (errno == ENOTSUP)
            return groupWriters(st.st_gid); // no ACLs on this file system
        return {systemError(shown + ": its access list could not be read"), true};
    }
    const auto list = static_cast<acl_t>(acl.get());
    struct Entry {
        acl_tag_t tag;
        bool writes;
        id_t id;
    };
    std::vector<Entry> entries;
    bool maskWrites = true; // no mask: the entries stand as they are
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(list, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t perms = nullptr;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &perms) != 0)
            return {systemError(shown + ": its access list could not be read"), true};
        const bool writes = acl_get_perm(perms, ACL_WRITE) == 1;
        id_t id = 0;
        if (tag == ACL_USER || tag == ACL_GROUP) {
            const std::unique_ptr<void, AclDeleter> qualifier(acl_get_qualifier(entry));
            if (!qualifier)
                return {systemError(shown + ": its access list could not be read"), true};
            id = tag == ACL_USER ? *static_cast<uid_t*>(qualifier.get())
                                 : *static_cast<gid_t*>(qualifier.get());
        }
        if (tag == ACL_MASK)
            maskWrites = writes;
        entries.push_back({tag, writes, id});
    }
    for (const Entry& e : entries) {
        if (!e.writes)
            continue;
        switch (e.tag) {
        case ACL_OTHER:
            return {"others"};
        case ACL_USER:
            if (maskWrites && !trustedOwner(static_cast<uid_t>(e.id)))
                return {"another user"};
            break;
        case ACL_GROUP:
            if (maskWrites && !isUsersPrivateGroup(static_cast<gid_t>(e.id)))
                return {"another group"};
            break;
        case ACL_GROUP_OBJ:
            if (maskWrites && !isUsersPrivateGroup(st.st_gid))
                return {"its group"};
            break;
        default:
            break;
        }
    }
    return {};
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

} // namespace

TrustedFile::TrustedFile(const std::string& path) {
    walk(path);
}

TrustedFile::~TrustedFile() {
    if (fd_ >= 0)
        ::close(fd_);
    if (folderFd_ >= 0)
        ::close(folderFd_);
}

// The name is good only while this object holds the descriptor; a caller must not keep it longer.
std::string TrustedFile::procPath() const {
    return "/proc/self/fd/" + std::to_string(fd_);
}

std::string TrustedFile::startPath() const {
    return "/proc/self/fd/" + std::to_string(folderFd_) + "/" + name_;
}

void TrustedFile::refuse(std::string reason) {
    reason_ = std::move(reason);
    if (fd_ >= 0)
        ::close(fd_);
    if (folderFd_ >= 0)
        ::close(folderFd_);
    fd_ = folderFd_ = -1;
}

void TrustedFile::walk(const std::string& path) {
    if (path.empty() || path.front() != '/')
        return refuse("\"" + path + "\" is not an absolute path");

    // Where a component lies is told by the mount its descriptor is on,
    // matched against a mount table read after it was opened: a table read
    // before could name a mount that has gone since, and whose id a new one
    // took. A component on the same mount as the folder it was opened from
    // is covered by that folder's look; one that crosses to another mount is
    // looked up before anything else asks its file system, so another user's
    // FUSE server is never asked about it.
    const char* const foreignMount = " is on a file system that another user mounted";
    auto mountOf = [&](int fd, const std::string& shown, std::uint64_t& mount) {
        struct statx sx {};
        if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_MNT_ID,
                    &sx) != 0)
            return systemError(shown.empty() ? "/" : shown);
        if (!(sx.stx_mask & STATX_MNT_ID))
            return (shown.empty() ? "/" : shown) + ": the kernel does not tell its mount";
        mount = sx.stx_mnt_id;
        return std::string();
    };
    auto checkMount = [&](std::uint64_t mount, const std::string& shown) {
        const ForeignMounts table;
        if (!table.error().empty())
            return table.error();
        switch (table.mount(mount)) {
        case ForeignMounts::Mount::Ours:
            return std::string();
        case ForeignMounts::Mount::Foreign:
            return (shown.empty() ? "/" : shown) + foreignMount;
        case ForeignMounts::Mount::Unlisted:
            break;
        }
        return (shown.empty() ? "/" : shown) + " is on a file system that is no longer mounted";
    };

    struct Folder {
        Fd fd;
        std::string shown;
        std::uint64_t mount = 0;
    };
    std::vector<Folder> folders;
    {
        Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (root.get() < 0)
            return refuse(systemError("/"));
        std::uint64_t mount = 0;
        if (std::string why = mountOf(root.get(), "", mount); !why.empty())
            return refuse(std::move(why));
        if (std::string why = checkMount(mount, ""); !why.empty())
            return refuse(std::move(why));
        struct stat st {};
        if (::fstat(root.get(), &st) != 0)
            return refuse(systemError("/"));
        if (!trustedOwner(st.st_uid))
            return refuse("/ belongs to another user");
        const Writers writers = otherWriters(root.get(), st, "/");
        if (writers.failed)
            return refuse(writers.who);
        if (!writers.who.empty() && !(st.st_mode & S_ISVTX))
            return refuse("/ is writable by " + writers.who);
        folders.push_back({std::move(root), "", mount});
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
        Fd entry(::openat(folders.back().fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (entry.get() < 0)
            return refuse(systemError(shown));
        std::uint64_t mount = 0;
        if (std::string why = mountOf(entry.get(), shown, mount); !why.empty())
            return refuse(std::move(why));
        // Its owner and mode are only what that file system says.
        if (mount != folders.back().mount) {
            if (std::string why = checkMount(mount, shown); !why.empty())
                return refuse(std::move(why));
        }
        struct stat st {};
        if (::fstat(entry.get(), &st) != 0)
            return refuse(systemError(shown));
        // In a folder that others may write, the sticky bit keeps them from
        // replacing what is not theirs, but not from creating their own: so
        // every entry, there as anywhere, must be root's or the user's.
        if (!trustedOwner(st.st_uid))
            return refuse(shown + " belongs to another user");

        if (S_ISLNK(st.st_mode)) {
            if (++links > MaxLinks)
                return refuse(shown + ": too many symbolic links");
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(entry.get(), "", target, sizeof target);
            if (n <= 0 || n == static_cast<ssize_t>(sizeof target))
                return refuse(shown + ": an unreadable symbolic link");
            const std::string text(target, static_cast<std::size_t>(n));
            std::deque<std::string> more = components(text);
            todo.insert(todo.begin(), more.begin(), more.end());
            if (text.front() == '/')
                folders.resize(1);
            continue;
        }

        if (todo.empty()) {
            if (!S_ISREG(st.st_mode))
                return refuse(shown + " is not a regular file");
            const Writers writers = otherWriters(entry.get(), st, shown);
            if (writers.failed)
                return refuse(writers.who);
            if (!writers.who.empty())
                return refuse(shown + " is writable by " + writers.who);
            fd_ = entry.release();
            folderFd_ = folders.back().fd.release();
            name_ = name;
            device_ = st.st_dev;
            inode_ = st.st_ino;
            return;
        }

        if (!S_ISDIR(st.st_mode))
            return refuse(shown + " is not a folder");
        const Writers writers = otherWriters(entry.get(), st, shown);
        if (writers.failed)
            return refuse(writers.who);
        if (!writers.who.empty() && !(st.st_mode & S_ISVTX))
            return refuse(shown + " is writable by " + writers.who + " and has no sticky bit");
        folders.push_back({std::move(entry), shown, mount});
    }
    refuse(path + " is not a regular file");
}

} // namespace platform::trust
