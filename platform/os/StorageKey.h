#pragma once

// Which mounted file system a path is on, told from the mount table's text
// alone: nothing here looks at the path itself, so a file system that hangs
// cannot hold the one who asks. Work on storage is limited per file system
// (BoundedWait.h), and this is the name it is limited by. It only groups
// work; nothing is trusted on it (the trust walk asks the opened file).

#include <cerrno>
#include <cstring>
#include <libmount.h>
#include <string>
#include <string_view>
#include <unistd.h>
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

// The absolute path with "." and ".." taken out as text, the way the kernel
// would walk it if no component were a link: good enough to group by.
inline std::string lexicallyAbsolute(std::string_view path) {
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

// The file system that holds `path` as the mount table names it: the
// longest mount point above it, and of two on the same point the later
// (the one on top).
inline StorageKey storageKeyOf(std::string_view path) {
    const std::string absolute = detail::lexicallyAbsolute(path);
    StorageKey key;
    libmnt_table* table = mnt_new_table();
    if (!table)
        return key;
    mnt_table_set_parser_errcb(table, [](libmnt_table*, const char*, int) { return 1; });
    if (mnt_table_parse_file(table, "/proc/self/mountinfo") == 0) {
        libmnt_iter* it = mnt_new_iter(MNT_ITER_FORWARD);
        libmnt_fs* fs = nullptr;
        std::size_t best = 0;
        while (it && mnt_table_next_fs(table, it, &fs) == 0) {
            const char* target = mnt_fs_get_target(fs);
            const int id = mnt_fs_get_id(fs);
            if (!target || id <= 0 || !detail::underMountPoint(absolute, target))
                continue;
            const std::size_t length = std::strlen(target);
            if (length >= best) {
                best = length;
                key.mount = static_cast<unsigned long long>(id);
            }
        }
        mnt_free_iter(it);
    }
    mnt_unref_table(table);
    return key;
}

} // namespace platform::os
