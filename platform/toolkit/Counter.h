#pragma once

namespace platform {

// A number from 0 to 32767 that the window keeps for its handlers, 0 at
// first. The classic form keeps it in a scroll bar that is never shown;
// nothing here needs it to be a widget, and as one it would only be a dead
// control in the accessibility tree, sending an event for every write. A
// write outside the range is refused with error 380 and leaves the value.
class Counter {
public:
    static constexpr int Min = 0;
    static constexpr int Max = 32767;

    int value() const { return value_; }
    void setValue(int value);

private:
    int value_ = 0;
};

} // namespace platform
