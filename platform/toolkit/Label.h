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

// A label: centred text in one font, never takes the focus. Its text stands
// at the top of the label with the font's whole line ascent above the
// baseline, so the marks of accented capitals are drawn inside it.
class Label : public QLabel {
public:
    Label(QWidget* parent, const LabelStyle& style, const QString& caption);

    QString caption() const { return text(); }
    // A screen reader hears of the new text as a sighted user sees it.
    void setCaption(const QString& caption);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace platform
