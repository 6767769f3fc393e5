#pragma once

#include <sys/types.h>

namespace platform::trust {

// Whether `group` is the user's private group: named as the user is, the
// user's primary group, and no one else's, neither as a primary group nor as
// a member, under any group entry with that id (platform/trust/Accounts.h;
// a failed lookup says it is not). A user whose umask is 002 makes group-writable files and folders
// in that group, and its write bit lets no one in but the user: Debian's
// OpenSSH accepts the same case for the files it trusts. A group with any
// other user in it is someone else's way in.
bool isUsersPrivateGroup(gid_t group);

} // namespace platform::trust
