/*
 * Checks the range before the store: 0 and 32767 pass, -1 and 32768 raise.
 */
#include "Counter.h"

#include "platform/errors/Error.h"

namespace platform {

void Counter::setValue(int value) {
    if (value < Min || value > Max)
        platform::raise(err::InvalidPropertyValue, describe(err::InvalidPropertyValue));
    value_ = value;
}

} // namespace platform
