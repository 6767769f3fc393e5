#pragma once

// Which mounted file system a path is on, told from the mount table's text
// alone: nothing here looks at the path itself, so a file system that hangs
// cannot hold the one who asks. Work on storage is limited per file system
// (BoundedWait.h), and this is the name it is limited by. It only groups
// work; nothing is trusted on it (the trust walk asks the opened file). The
// text names the mount of the path as written; where a link in it leads
// elsewhere, the worker that follows it names each mount it reaches
// (FollowLinks.h), and a descriptor it holds names its own (storageKeyOfOpened).

#include <cerrno>
#include <fcntl.h>
#include <libmount.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::os {

struct StorageKey {
    // The mount's id in /proc/self/mountinfo; 0 for work that is on no one
    // file system (the whole drive list), or when the table could not be
    // read: a group of its own.
    unsigned long long mount = 0;
    friend bool operator==(const StorageKey&, const StorageKey&) = default;
};

namespace detail {

// The path after the working folder when it is relative, as text.
inline std::string joinedToWorkingFolder(std::string_view path) {
    std::string joined;
    if (path.empty() || path.front() != '/') {
        std::vector<char> cwd(4096);
        while (::getcwd(cwd.data(), cwd.size()) == nullptr && errno == ERANGE &&
               cwd.size() < (1u << 20))
            cwd.resize(cwd.size() * 2);
        joined = cwd[0] == '/' ? std::string(cwd.data()) : std::string("/");
        joined += '/';
    }
    joined += path;
    return joined;
}

// The absolute path with "." and ".." taken out as text, the way the kernel
// would walk it if no component were a link: good enough to group by.
inline std::string lexicallyAbsolute(std::string_view path) {
    const std::string joined = joinedToWorkingFolder(path);
    std::vector<std::string_view> parts;
    std::string_view rest(joined);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (std::string_view part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? std::string("/") : out;
}

inline bool underMountPoint(std::string_view path, std::string_view target) {
    if (target == "/")
        return true;
    return path.substr(0, target.size()) == target &&
           (path.size() == target.size() || path[target.size()] == '/');
}

} // namespace detail

// The mount table, read once for the several paths of one walk.
class MountTable {
public:
    MountTable() {
        libmnt_table* table = mnt_new_table();
        if (!table)
            return;
        mnt_table_set_parser_errcb(table, [](libmnt_table*, const char*, int) { return 1; });
        if (mnt_table_parse_file(table, "/proc/self/mountinfo") == 0) {
            libmnt_iter* it = mnt_new_iter(MNT_ITER_FORWARD);
            libmnt_fs* fs = nullptr;
            while (it && mnt_table_next_fs(table, it, &fs) == 0) {
                const char* target = mnt_fs_get_target(fs);
                const int id = mnt_fs_get_id(fs);
                if (target && id > 0)
                    mounts_.emplace_back(target, static_cast<unsigned long long>(id));
            }
            mnt_free_iter(it);
        }
        mnt_unref_table(table);
    }

    // The file system that holds `path` as the mount table names it: the
    // longest mount point above it, and of two on the same point the later
    // (the one on top).
    StorageKey keyOf(std::string_view path) const {
        const std::string absolute = detail::lexicallyAbsolute(path);
        StorageKey key;
        std::size_t best = 0;
        for (const auto& [target, id] : mounts_) {
            if (!detail::underMountPoint(absolute, target) || target.size() < best)
                continue;
            best = target.size();
            key.mount = id;
        }
        return key;
    }

private:
    std::vector<std::pair<std::string, unsigned long long>> mounts_;
};

inline StorageKey storageKeyOf(std::string_view path) {
    return MountTable().keyOf(path);
}

// [storage worker] The file system the opened `fd` is on, asked of the
// descriptor (the same id as the mount table's); the key of `otherwise`
// when the kernel does not tell.
inline StorageKey storageKeyOfOpened(int fd, StorageKey otherwise) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx) != 0 ||
        !(sx.stx_mask & STATX_MNT_ID))
        return otherwise;
    return StorageKey{static_cast<unsigned long long>(sx.stx_mnt_id)};
}

} // namespace platform::os
