#include "Counter.h"

#include "platform/errors/Error.h"

namespace platform {

Counter::Counter(QWidget* parent, Qt::Orientation orientation) : QScrollBar(orientation, parent) {
    setRange(Min, Max);
    QScrollBar::setValue(0);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void Counter::setValue(int value) {
    if (value < Min || value > Max)
        platform::raise(err::InvalidPropertyValue, describe(err::InvalidPropertyValue));
    QScrollBar::setValue(value);
}

} // namespace platform
