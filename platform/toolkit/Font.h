#pragma once

#include <QFont>

namespace platform {

// The one font of every control: "Tahoma", 8.25 points, regular. Where the
// system has no Tahoma, the metric-compatible one that Wine ships is
// registered with the application; with neither, the default sans serif
// stands in at the same size.
QFont installApplicationFont();

// How many device pixels above the baseline a line of this font takes at
// this device pixel ratio, as the platform's text drawing has it: the font's
// ascent for Windows, which holds the internal leading where the marks of
// capitals such as "Ä" and "Å" lie, and never less than those marks take as
// drawn. Qt's own ascent is the typographic one wherever a font asks for that
// (Tahoma does), and it ends at about the top of plain capitals.
int lineAscent(const QFont& font, qreal ratio);

} // namespace platform
