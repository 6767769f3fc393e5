/*
 * Runs a precise QTimer from the interval alone: an accepted write stores it, stops or restarts
 * the timer, then announces it.
 */
#include "Timer.h"

#include "platform/errors/Error.h"

namespace platform {

Timer::Timer(QObject* parent, int interval) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Timer::timeout);
    setInterval(interval);
}

void Timer::setInterval(int milliseconds) {
    // Checked before the field or the timer is touched.
    if (milliseconds < 0)
        platform::raise(err::InvalidPropertyValue, describe(err::InvalidPropertyValue));
    interval_ = milliseconds;
    if (milliseconds == 0)
        timer_.stop();
    else
        timer_.start(milliseconds);
    emit intervalWritten(milliseconds);
}

} // namespace platform
