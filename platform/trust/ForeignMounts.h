#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace platform::trust {

// The mounts that /proc/self/mountinfo lists, by mount id, and which of them
// a user other than root and us mounted: such a file system may claim any
// owner and mode for its files (FUSE answers every question itself; a loop
// mount of an image shows whatever the image says) and serve other bytes
// than it claimed. Another user's are
//   - FUSE whose `user_id` is not root's or ours;
//   - those that libmount records as mounted by a user (`user=NAME` in its
//     utab) other than us;
//   - those on a target that /etc/fstab lets users mount (`user`, `users`,
//     `owner`, `group`) and that do not record us as the one who did: a
//     `users` mount records no one.
// The table is a snapshot: it is read after the file to judge is held, and
// matched against the id of the mount that file is on (statx STATX_MNT_ID),
// so no mount that came or went meanwhile passes; an id missing from it is
// not trusted.
class ForeignMounts {
public:
    ForeignMounts();

    // Empty when the tables were read; else why they could not be.
    const std::string& error() const { return error_; }

    enum class Mount { Ours, Foreign, Unlisted };
    Mount mount(std::uint64_t id) const;

private:
    std::map<std::uint64_t, bool> foreign_;
    std::string error_;
};

} // namespace platform::trust
