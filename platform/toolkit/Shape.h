#pragma once

#include <QWidget>
#include <cstdint>

namespace platform {

// A rectangle outline: its border is drawn inside its own place.
class Shape : public QWidget {
    Q_OBJECT
public:
    Shape(QWidget* parent, std::uint32_t borderColour, int borderWidth);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::uint32_t borderColour_;
    int borderWidth_;
};

} // namespace platform
