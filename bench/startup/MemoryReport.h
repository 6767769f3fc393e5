#pragma once

// The memory figures: each round as it is read, the medians, and this
// player's against each peer's.

#include "MemoryRound.h"
#include "Subjects.h"

#include <map>
#include <string>
#include <vector>

namespace morvek::bench {

using MemoryBySubject = std::map<std::string, std::vector<MemoryRound>>;

void printMemoryRound(int round, const Subject& s, const MemoryRound& r);
void printMemoryReport(const std::vector<Subject>& subjects, const MemoryBySubject& rounds);

} // namespace morvek::bench
