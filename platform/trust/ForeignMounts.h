#pragma once

#include <set>
#include <string>
#include <sys/types.h>

namespace platform::trust {

// The file systems that a user other than root and us mounted through FUSE,
// as /proc/self/mountinfo lists them: such a file system answers every
// question about its files itself, so it can claim any owner and mode for
// them and serve other bytes than it claimed. Read once, when made: a walk
// takes one look at the table and checks every step against it.
class ForeignMounts {
public:
    ForeignMounts();

    // Empty when the table was read; else why it could not be.
    const std::string& error() const { return error_; }
    // Whether the file system of a file whose st_dev is `device` is one of them.
    bool contains(dev_t device) const { return devices_.count(device) != 0; }

private:
    std::set<dev_t> devices_;
    std::string error_;
};

} // namespace platform::trust
