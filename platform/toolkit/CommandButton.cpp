#include "CommandButton.h"

#include "Accessibility.h"
#include "FocusMarkStyle.h"

namespace platform {

CommandButton::CommandButton(QWidget* parent, const QString& caption)
    : QPushButton(caption, parent) {
    setAutoDefault(false);
    setDefault(false);
    setFocusPolicy(Qt::StrongFocus);
    markFocusOf(*this);
}

void CommandButton::setCaption(const QString& caption) {
    // A screen reader hears the new name as a sighted user sees the caption.
    renameAudibly(this, [&] { setText(caption); });
    emit captionWritten(caption);
}

} // namespace platform
