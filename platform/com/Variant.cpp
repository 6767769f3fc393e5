#include "platform/com/Variant.h"

#include "platform/errors/Error.h"

#include <cmath>
#include <limits>

namespace platform::com {
namespace {

[[noreturn]] void typeMismatch() {
    raise(err::TypeMismatch, describe(err::TypeMismatch));
}
[[noreturn]] void overflow() {
    raise(err::Overflow, describe(err::Overflow));
}

template <class Int> Int roundToInt(double v) {
    // NaN compares false with both limits below, so it has to be stopped here; casting it to an
    // integer is undefined.
    if (!std::isfinite(v))
        overflow();
    // nearbyint in the default rounding mode rounds half to even.
    const double r = std::nearbyint(v);
    if (r < static_cast<double>(std::numeric_limits<Int>::min()) ||
        r > static_cast<double>(std::numeric_limits<Int>::max()))
        overflow();
    return static_cast<Int>(r);
}

} // namespace

// Lets the get() template in the header throw without the header having to include Error.h.
void Variant::mismatch() {
    typeMismatch();
}

double Variant::toDouble() const {
    switch (type()) {
    case Type::Empty:
        return 0.0;
    case Type::I2:
        return i2();
    case Type::I4:
        return i4();
    case Type::R4:
        return r4();
    case Type::R8:
        return r8();
    case Type::Bool:
        return boolean() ? -1.0 : 0.0;
    case Type::Text: {
        bool ok = false;
        // Blanks around the number are dropped and the C locale applies: " 1.5 " gives 1.5, but
        // "1,5" is a mismatch. So is an empty text, unlike Empty, which gives 0.
        const double v = text().trimmed().toDouble(&ok);
        // Qt also reads "nan" and "inf", which the runtime's texts never
        // spell a number with.
        if (!ok || !std::isfinite(v))
            typeMismatch();
        return v;
    }
    }
    typeMismatch();
}

float Variant::toSingle() const {
    const double v = toDouble();
    // A finite 1e39 is too large for a float and overflows, but an infinity already stored in an
    // R8 passes through as an infinity.
    if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
        overflow();
    return static_cast<float>(v);
}

std::int16_t Variant::toInt16() const {
    return roundToInt<std::int16_t>(toDouble());
}
std::int32_t Variant::toInt32() const {
    return roundToInt<std::int32_t>(toDouble());
}

QString Variant::toText() const {
    switch (type()) {
    case Type::Empty:
        return QString();
    case Type::I2:
        return QString::number(i2());
    case Type::I4:
        return QString::number(i4());
    case Type::R4:
        // Single precision shows at most 7 significant digits, double 15.
        return QString::number(r4(), 'g', 7);
    case Type::R8:
        return QString::number(r8(), 'g', 15);
    case Type::Bool:
        return boolean() ? QStringLiteral("True") : QStringLiteral("False");
    case Type::Text:
        return text();
    }
    typeMismatch();
}

MvVariant Variant::toAbi() const {
    MvVariant v{};
    switch (type()) {
    case Type::Empty:
        v.type = MV_VT_EMPTY;
        break;
    case Type::I2:
        v.type = MV_VT_I2;
        v.value.i2 = i2();
        break;
    case Type::I4:
        v.type = MV_VT_I4;
        v.value.i4 = i4();
        break;
    case Type::R4:
        v.type = MV_VT_R4;
        v.value.r4 = r4();
        break;
    case Type::R8:
        v.type = MV_VT_R8;
        v.value.r8 = r8();
        break;
    case Type::Bool:
        v.type = MV_VT_BOOL;
        v.value.boolean = boolean() ? -1 : 0;
        break;
    case Type::Text:
        v.type = MV_VT_BSTR;
        v.value.str.chars = reinterpret_cast<const std::uint16_t*>(text().utf16());
        v.value.str.length = static_cast<std::uint32_t>(text().size());
        break;
    }
    return v;
}

Variant Variant::fromAbi(const MvVariant& v) {
    switch (v.type) {
    case MV_VT_EMPTY:
        return Variant();
    case MV_VT_I2:
        return Variant(v.value.i2);
    case MV_VT_I4:
        return Variant(v.value.i4);
    case MV_VT_R4:
        return Variant(v.value.r4);
    case MV_VT_R8:
        return Variant(v.value.r8);
    case MV_VT_BOOL:
        // Anything but 0 is true, as the classic platform reads it.
        return Variant(v.value.boolean != 0);
    case MV_VT_BSTR:
        // Tested before the pointer, so an empty text may come with null chars.
        if (v.value.str.length == 0)
            return Variant(QString());
        // Where qsizetype has 32 bits, a length above 0x7FFFFFFF would turn negative in the cast
        // below; with 64 bits the limit becomes 0xFFFFFFFF, which no length exceeds.
        if (!v.value.str.chars ||
            v.value.str.length > static_cast<std::uint32_t>(std::numeric_limits<qsizetype>::max()))
            typeMismatch();
        return Variant(QString(reinterpret_cast<const QChar*>(v.value.str.chars),
                               static_cast<qsizetype>(v.value.str.length)));
    default:
        typeMismatch();
    }
}

} // namespace platform::com
