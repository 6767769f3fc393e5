#include "Form1.h"
#include "platform/errors/Trap.h"

#include <cmath>

namespace player {
namespace {

// A number as the line shows it: a leading blank for zero and above, a minus
// sign in its place below zero, no grouping, no decimal point.
QString numberText(double whole) {
    if (whole == 0)
        whole = 0; // no "-0"
    const QString digits = QString::number(std::fabs(whole), 'f', 0);
    return (whole < 0 ? QStringLiteral("-") : QStringLiteral(" ")) + digits;
}

} // namespace

void Form1::Timer2_Timer() {
    // The counter holds at its top after nine hours; the line goes on showing it.
    if (HScroll3.value() < platform::Counter::Max)
        HScroll3.setValue(HScroll3.value() + 1);
    const QString elapsed = numberText(HScroll3.value());

    // A length the control cannot give as a number shows as 0: the tick never fails.
    float length = 0;
    platform::onErrorGoToEnd([&] { length = Mp3Play1.LengthSeconds(); });
    if (!std::isfinite(length))
        length = 0;
    const float whole = std::floor(length);

    Label4.setCaption(elapsed + QStringLiteral(" out of ") + numberText(whole) +
                      QStringLiteral(" seconds"));
}

} // namespace player
