#pragma once

// TagLib's texts as the UTF-16 the control hands out.

#include <string>
#include <taglib/tstring.h>

namespace mp3play::tags {

inline std::u16string toUtf16(const TagLib::String& text) {
    std::u16string out;
    const std::wstring wide = text.toWString();
    out.reserve(wide.size());
    for (wchar_t c : wide) {
        auto cp = static_cast<char32_t>(c);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

} // namespace mp3play::tags
