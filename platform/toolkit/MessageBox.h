#pragma once

#include <QString>

namespace platform {

// Tells the user something in a modal box, and says it on stderr too, so a
// message is never lost where no one can see a window. On the offscreen and
// minimal platforms nobody could answer the box, so only stderr gets it.
void showMessageBox(const QString& title, const QString& text, bool isError = true);

// Errors that reach no trap are told in a box from now on, not on stderr alone.
void reportErrorsInMessageBoxes();

} // namespace platform
