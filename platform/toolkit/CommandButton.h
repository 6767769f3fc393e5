#pragma once

#include <QPushButton>
#include <functional>

namespace platform {

// A push button in the standard colours. Never the default or cancel button.
class CommandButton : public QPushButton {
    Q_OBJECT
public:
    CommandButton(QWidget* parent, const QString& caption);

    QString caption() const { return text(); }
    void setCaption(const QString& caption) {
        setText(caption);
        emit captionWritten(caption);
    }

    void onClick(std::function<void()> handler);

signals:
    // For watchers outside the handlers: the caption is the player's play state.
    void captionWritten(const QString& caption);
};

} // namespace platform
