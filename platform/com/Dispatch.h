#pragma once

#include "platform/com/Variant.h"

#include <QString>
#include <memory>
#include <vector>

namespace platform::com {

// An object called late-bound, by dispatch id. Failures come out as
// platform::Error with the number the player's handlers know.
class Dispatch {
public:
    virtual ~Dispatch() = default;

    // Arguments in call order, the first first.
    virtual Variant invoke(int dispid, const std::vector<Variant>& args) = 0;
};

// Creates an object of the class registered under this program id, loading
// its module. The module stays loaded while the object lives. Any failure on
// the way is "ActiveX component can't create object" (429), with the cause.
std::unique_ptr<Dispatch> createObject(const QString& progId);

// The error a control's return code stands for.
[[noreturn]] void raiseForCode(std::int32_t code);

} // namespace platform::com
