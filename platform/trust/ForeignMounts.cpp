#include "platform/trust/ForeignMounts.h"

#include "platform/trust/Accounts.h"

#include <cerrno>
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
using Table = std::unique_ptr<libmnt_table, TableDeleter>;

// libmount skips a line it cannot parse unless told to stop; a table read in
// part could leave out just the mount that matters.
int parseError(libmnt_table*, const char*, int) {
    return -1;
}

// Matches "fuse" and subtypes such as "fuse.sshfs", but not "fusectl", the kernel's own control
// file system.
bool isFuse(libmnt_fs* fs) {
    const char* type = mnt_fs_get_fstype(fs);
    return type && std::strncmp(type, "fuse", 4) == 0 && (type[4] == '\0' || type[4] == '.');
}

bool hasOption(libmnt_fs* fs, const char* name) {
    return mnt_fs_get_option(fs, name, nullptr, nullptr) == 0;
}

// The user the kernel lets in by default: the one who mounted it. Unknown
// (and so not ours) when the option is missing or does not parse.
bool fuseMountedByUs(libmnt_fs* fs) {
    char* value = nullptr;
    size_t size = 0;
    if (mnt_fs_get_option(fs, "user_id", &value, &size) != 0 || !value)
        return false;
    unsigned long long owner = 0;
    const auto [end, ec] = std::from_chars(value, value + size, owner);
    if (ec != std::errc() || end != value + size)
        return false;
    return owner == 0 || owner == ::geteuid();
}

// Whether /etc/fstab lets a user who is not root mount something on the
// target of `fs`.
bool usersMayMountThere(libmnt_table* fstab, libmnt_fs* fs) {
    const char* target = mnt_fs_get_target(fs);
    if (!fstab || !target)
        return false;
    const std::unique_ptr<libmnt_iter, IterDeleter> it(mnt_new_iter(MNT_ITER_FORWARD));
    libmnt_fs* entry = nullptr;
    while (it && mnt_table_next_fs(fstab, it.get(), &entry) == 0) {
        if (mnt_fs_streq_target(entry, target) &&
            (hasOption(entry, "user") || hasOption(entry, "users") || hasOption(entry, "owner") ||
             hasOption(entry, "group")))
            return true;
    }
    return false;
}

} // namespace

ForeignMounts::ForeignMounts() {
    Account me;
    if (accountOf(::geteuid(), me) != Lookup::Found) {
        error_ = "the user's own account could not be looked up";
        return;
    }
    // The kernel's table, with libmount's own record of who mounted what
    // (its utab) merged in.
    const Table table(mnt_new_table());
    if (!table || mnt_table_set_parser_errcb(table.get(), parseError) != 0 ||
        mnt_table_parse_mtab(table.get(), MountTable) != 0) {
        error_ = std::string(MountTable) + " could not be read";
        return;
    }
    Table fstab(mnt_new_table());
    if (!fstab || mnt_table_set_parser_errcb(fstab.get(), parseError) != 0) {
        error_ = "/etc/fstab could not be read";
        return;
    }
    if (const int rc = mnt_table_parse_fstab(fstab.get(), nullptr); rc == -ENOENT)
        fstab.reset(); // no fstab: no user mounts either
    else if (rc != 0) {
        error_ = "/etc/fstab could not be read";
        return;
    }

    const std::unique_ptr<libmnt_iter, IterDeleter> it(mnt_new_iter(MNT_ITER_FORWARD));
    libmnt_fs* fs = nullptr;
    while (it && mnt_table_next_fs(table.get(), it.get(), &fs) == 0) {
        const int id = mnt_fs_get_id(fs);
        if (id < 0)
            continue;
        char* user = nullptr;
        size_t size = 0;
        const bool recorded = mnt_fs_get_option(fs, "user", &user, &size) == 0;
        const bool byUs = recorded && user && std::string(user, size) == me.name;
        const bool foreign = (isFuse(fs) && !fuseMountedByUs(fs)) || (recorded && !byUs) ||
                             (!byUs && usersMayMountThere(fstab.get(), fs));
        foreign_[static_cast<std::uint64_t>(id)] = foreign;
    }
}

ForeignMounts::Mount ForeignMounts::mount(std::uint64_t id) const {
    const auto found = foreign_.find(id);
    if (found == foreign_.end())
        return Mount::Unlisted;
    return found->second ? Mount::Foreign : Mount::Ours;
}

} // namespace platform::trust
