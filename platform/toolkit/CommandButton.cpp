#include "CommandButton.h"

#include "platform/errors/Trap.h"

namespace platform {

CommandButton::CommandButton(QWidget* parent, const QString& caption)
    : QPushButton(caption, parent) {
    setAutoDefault(false);
    setDefault(false);
    setFocusPolicy(Qt::StrongFocus);
}

void CommandButton::onClick(std::function<void()> handler) {
    connect(this, &QPushButton::clicked, this,
            [handler = std::move(handler)] { runHandler(handler); });
}

} // namespace platform
