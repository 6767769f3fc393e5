#pragma once

// How long OpenFile plus Play take on the caller's thread, run by the
// control's driver in a fresh process for the track and for files that
// claim far more than they hold.

#include <QString>
#include <string>

namespace morvek::bench {

void openPlayTable(const std::string& driver, const std::string& module, const QString& track,
                   const QString& folder, int rounds);

} // namespace morvek::bench
