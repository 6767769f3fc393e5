/*
 * Collects the device numbers of FUSE file systems mounted by someone other than root or the
 * effective user. The constructor does all the reading; later lookups consult only the stored set.
 * When the table cannot be parsed the set is empty and contains() answers false, so a caller must
 * check error() first.
 */
#include "platform/trust/ForeignMounts.h"

#include <charconv>
#include <cstring>
#include <libmount.h>
#include <memory>
#include <unistd.h>

namespace platform::trust {
namespace {

constexpr const char* MountTable = "/proc/self/mountinfo";

struct TableDeleter {
    void operator()(libmnt_table* table) const { mnt_unref_table(table); }
};
struct IterDeleter {
    void operator()(libmnt_iter* it) const { mnt_free_iter(it); }
};

// Matches "fuse" and subtypes such as "fuse.sshfs", but not "fusectl", the kernel's own control
// file system.
bool isFuse(libmnt_fs* fs) {
    const char* type = mnt_fs_get_fstype(fs);
    return type && std::strncmp(type, "fuse", 4) == 0 && (type[4] == '\0' || type[4] == '.');
}

// The user the kernel lets in by default: the one who mounted it. Unknown
// (and so not ours) when the option is missing or does not parse.
bool mountedByUs(libmnt_fs* fs) {
    char* value = nullptr;
    size_t size = 0;
    if (mnt_fs_get_option(fs, "user_id", &value, &size) != 0 || !value)
        return false;
    unsigned long long owner = 0;
    // The value points into the option string and ends by size, not by a null: in
    // "user_id=1000,group_id=1000" it is 4 characters long. All of them must be digits.
    const auto [end, ec] = std::from_chars(value, value + size, owner);
    if (ec != std::errc() || end != value + size)
        return false;
    return owner == 0 || owner == ::geteuid();
}

} // namespace

ForeignMounts::ForeignMounts() {
    const std::unique_ptr<libmnt_table, TableDeleter> table(mnt_new_table());
    if (!table || mnt_table_parse_file(table.get(), MountTable) != 0) {
        error_ = std::string(MountTable) + " could not be read";
        return;
    }
    const std::unique_ptr<libmnt_iter, IterDeleter> it(mnt_new_iter(MNT_ITER_FORWARD));
    libmnt_fs* fs = nullptr;
    while (it && mnt_table_next_fs(table.get(), it.get(), &fs) == 0) {
        if (isFuse(fs) && !mountedByUs(fs))
            devices_.insert(mnt_fs_get_devno(fs));
    }
}

} // namespace platform::trust
