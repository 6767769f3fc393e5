#pragma once

#include <QFont>

namespace platform {

// The one font of every control: "Tahoma", 8.25 points, regular. Where the
// system has no Tahoma, the metric-compatible one that Wine ships is
// registered with the application; with neither, the default sans serif
// stands in at the same size.
QFont installApplicationFont();

} // namespace platform
