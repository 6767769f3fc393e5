#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The user and group databases as trust needs them: a failed lookup is told
// apart from "no such entry", because whoever fills a database (a passwd line
// longer than any buffer, an unreachable directory server) must never make a
// check pass by making it fail.
namespace platform::trust {

struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t group = 0;
};

struct Group {
    std::string name;
    gid_t gid = 0;
    std::vector<std::string> members;
};

enum class Lookup { Found, Missing, Failed };

Lookup accountOf(uid_t uid, Account& account);

// Every entry of the database, or false when reading it failed on the way.
bool allAccounts(std::vector<Account>& accounts);
bool allGroups(std::vector<Group>& groups);

} // namespace platform::trust
