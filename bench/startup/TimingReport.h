#pragma once

// The start-up and running-cost figures: each round as it is measured, then
// the medians, and this player's against its peers' with their targets.

#include "Round.h"
#include "Subjects.h"

#include <map>
#include <string>
#include <vector>

namespace morvek::bench {

using RoundsBySubject = std::map<std::string, std::vector<Round>>;

void printRound(int round, const Subject& s, const Round& r);
void printTimingReport(const std::vector<Subject>& subjects, const RoundsBySubject& rounds);

} // namespace morvek::bench
