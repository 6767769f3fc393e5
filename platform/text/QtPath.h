/*
 * Converts between the raw bytes of a path and a QString by way of UTF-16, leaving the mapping
 * itself to decodePath and encodePath.
 */
#pragma once

#include "PathCodec.h"

#include <QByteArray>
#include <QString>

namespace platform::text {

inline QString pathToText(const QByteArray& bytes) {
    const std::u16string t = decodePath(std::string_view(bytes.constData(), bytes.size()));
    // The explicit length makes a search for a terminator unnecessary.
    return QString::fromUtf16(t.data(), static_cast<qsizetype>(t.size()));
}

inline QByteArray textToPath(const QString& text) {
    const std::string b = encodePath(std::u16string_view(
        reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
    return QByteArray(b.data(), static_cast<qsizetype>(b.size()));
}

} // namespace platform::text
