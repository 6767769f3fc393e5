#pragma once

#include "platform/com/ControlAbi.h"

#include <QString>
#include <cstdint>
#include <variant>

namespace platform::com {

// A value passed to or returned from a late-bound call: the few variant
// types the controls here speak. Texts are the platform's UTF-16 texts.
class Variant {
public:
    enum class Type { Empty, I2, I4, R4, R8, Bool, Text };

    Variant() = default;
    Variant(std::int16_t v) : value_(v) {}
    Variant(std::int32_t v) : value_(v) {}
    Variant(float v) : value_(v) {}
    Variant(double v) : value_(v) {}
    Variant(bool v) : value_(v) {}
    Variant(QString v) : value_(std::move(v)) {}
    // Without this a string literal would quietly become a Bool.
    Variant(const char* utf8) : value_(QString::fromUtf8(utf8)) {}

    Type type() const { return static_cast<Type>(value_.index()); }
    bool isEmpty() const { return type() == Type::Empty; }

    // The value as stored; throws Type mismatch (13) for another type.
    std::int16_t i2() const { return get<std::int16_t>(); }
    std::int32_t i4() const { return get<std::int32_t>(); }
    float r4() const { return get<float>(); }
    double r8() const { return get<double>(); }
    bool boolean() const { return get<bool>(); }
    const QString& text() const { return get<QString>(); }

    // Conversions the way the classic runtime makes them: Empty is 0 or "",
    // True is -1, a number text is read as a number (anything else is a Type
    // mismatch, 13), and a value out of the target's range is an Overflow (6).
    // Integers round half to even.
    double toDouble() const;
    float toSingle() const;
    std::int16_t toInt16() const;
    std::int32_t toInt32() const;
    QString toText() const;

    // A view for one call: a text points into this Variant's own characters,
    // so it is valid only while this Variant lives unchanged.
    MvVariant toAbi() const;
    // Copies what a control handed over; an unknown type is a Type mismatch.
    static Variant fromAbi(const MvVariant& v);

    friend bool operator==(const Variant&, const Variant&) = default;

private:
    [[noreturn]] static void mismatch();
    template <class T> const T& get() const {
        if (const T* v = std::get_if<T>(&value_))
            return *v;
        mismatch();
    }

    std::variant<std::monostate, std::int16_t, std::int32_t, float, double, bool, QString> value_;
};

} // namespace platform::com
