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
    void setCaption(const QString& caption) { setText(caption); }

    void onClick(std::function<void()> handler);
};

} // namespace platform
