#include "platform/trust/Accounts.h"

#include <cerrno>
#include <grp.h>
#include <mutex>
#include <pwd.h>

namespace platform::trust {
namespace {

// The C library reports an entry bigger than the buffer as ERANGE: the buffer
// grows up to this, and an entry bigger still fails the lookup.
constexpr std::size_t FirstBuffer = 16384;
constexpr std::size_t LargestBuffer = std::size_t(64) << 20;

// getpwent_r and getgrent_r walk one process-wide cursor each.
std::mutex cursors;

Account accountFrom(const passwd& pw) {
    return {pw.pw_name, pw.pw_uid, pw.pw_gid};
}

Group groupFrom(const group& gr) {
    Group g{gr.gr_name, gr.gr_gid, {}};
    for (char** member = gr.gr_mem; member && *member; ++member)
        g.members.emplace_back(*member);
    return g;
}

// Runs `next(buffer, size, &found)` over the whole database, growing the
// buffer when an entry does not fit: glibc's getXXent_r then gives the same
// entry again on the next call.
template <typename Entry, typename Next, typename Take> bool walkAll(Next next, Take take) {
    std::vector<char> buffer(FirstBuffer);
    for (;;) {
        Entry entry{};
        Entry* found = nullptr;
        const int error = next(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            if (buffer.size() >= LargestBuffer)
                return false;
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == ENOENT || (error == 0 && !found))
            return true; // the end
        if (error != 0)
            return false;
        take(*found);
    }
}

} // namespace

Lookup accountOf(uid_t uid, Account& account) {
    std::vector<char> buffer(FirstBuffer);
    for (;;) {
        passwd pw{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < LargestBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0)
            return Lookup::Failed;
        if (!found)
            return Lookup::Missing;
        account = accountFrom(*found);
        return Lookup::Found;
    }
}

bool allAccounts(std::vector<Account>& accounts) {
    const std::lock_guard lock(cursors);
    ::setpwent();
    const bool read = walkAll<passwd>(
        ::getpwent_r, [&](const passwd& pw) { accounts.push_back(accountFrom(pw)); });
    ::endpwent();
    return read;
}

bool allGroups(std::vector<Group>& groups) {
    const std::lock_guard lock(cursors);
    ::setgrent();
    const bool read =
        walkAll<group>(::getgrent_r, [&](const group& gr) { groups.push_back(groupFrom(gr)); });
    ::endgrent();
    return read;
}

} // namespace platform::trust
