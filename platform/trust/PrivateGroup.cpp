#include "platform/trust/PrivateGroup.h"

#include "platform/trust/Accounts.h"

#include <unistd.h>

namespace platform::trust {

bool isUsersPrivateGroup(gid_t group) {
    Account me;
    if (accountOf(::geteuid(), me) != Lookup::Found || me.group != group)
        return false;
    // Every entry with that id counts, whatever its name: a second group
    // made with the same id (groupadd -o) lets its members in just the same.
    std::vector<Group> groups;
    if (!allGroups(groups))
        return false;
    bool named = false;
    for (const Group& g : groups) {
        if (g.gid != group)
            continue;
        if (g.name != me.name)
            return false;
        named = true;
        for (const std::string& member : g.members) {
            if (member != me.name)
                return false;
        }
    }
    if (!named)
        return false;
    std::vector<Account> accounts;
    if (!allAccounts(accounts))
        return false;
    for (const Account& account : accounts) {
        if (account.group == group && account.uid != me.uid)
            return false;
    }
    return true;
}

} // namespace platform::trust
