#pragma once

#include <QLabel>
#include <cstdint>

namespace platform {

struct LabelStyle {
    std::uint32_t background = 0x00FFFFFF;
    std::uint32_t text = 0x00000000;
    bool opaque = true;
    bool border = false; // fixed single
};

// A label: centred text in one font, never takes the focus.
class Label : public QLabel {
public:
    Label(QWidget* parent, const LabelStyle& style, const QString& caption);

    QString caption() const { return text(); }
    void setCaption(const QString& caption) { setText(caption); }
};

} // namespace platform
