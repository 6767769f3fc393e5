/*
 * Decides whether write access for a group amounts to write access for the effective user alone.
 * The single lookups and comparisons come first, and the walk over all accounts runs only if they
 * pass. A user or group that cannot be looked up counts as not private.
 */
#include "platform/trust/PrivateGroup.h"

#include <cstring>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace platform::trust {
namespace {

// getpwent walks one process-wide cursor.
std::mutex usersCursor;

bool anotherUserHasItAsPrimary(gid_t group, uid_t user) {
    const std::lock_guard lock(usersCursor);
    bool found = false;
    ::setpwent();
    passwd entry{};
    passwd* result = nullptr;
    std::vector<char> buffer(16384);
    while (::getpwent_r(&entry, buffer.data(), buffer.size(), &result) == 0 && result) {
        // Compared by uid, so a second account name with the same uid is not another user.
        if (result->pw_gid == group && result->pw_uid != user) {
            found = true;
            break;
        }
    }
    ::endpwent();
    return found;
}

} // namespace

bool isUsersPrivateGroup(gid_t group) {
    const uid_t user = ::geteuid();
    // pw and gr point into these buffers, which must live as long as the entries are used.
    std::vector<char> userBuffer(16384), groupBuffer(65536);
    passwd pw{};
    passwd* me = nullptr;
    if (::getpwuid_r(user, &pw, userBuffer.data(), userBuffer.size(), &me) != 0 || !me)
        return false;
    if (me->pw_gid != group)
        return false;
    struct group gr {};
    struct group* found = nullptr;
    if (::getgrgid_r(group, &gr, groupBuffer.data(), groupBuffer.size(), &found) != 0 || !found)
        return false;
    if (std::strcmp(found->gr_name, me->pw_name) != 0)
        return false;
    // gr_mem lists only supplementary members; users who have the group as their primary one need
    // the separate walk below.
    for (char** member = found->gr_mem; member && *member; ++member) {
        if (std::strcmp(*member, me->pw_name) != 0)
            return false;
    }
    return !anotherUserHasItAsPrimary(group, user);
}

} // namespace platform::trust
