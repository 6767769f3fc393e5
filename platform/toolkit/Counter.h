#pragma once

#include <QScrollBar>

namespace platform {

// A hidden scroll bar that only stores a number from 0 to 32767. A write
// outside that range is refused with error 380 and leaves the value.
class Counter : public QScrollBar {
    Q_OBJECT
public:
    Counter(QWidget* parent, Qt::Orientation orientation);

    static constexpr int Min = 0;
    static constexpr int Max = 32767;

    int value() const { return QScrollBar::value(); }
    void setValue(int value);
};

} // namespace platform
