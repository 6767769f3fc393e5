/*
 * Two independent, stateless conversions: one splits code points above U+FFFF into surrogate
 * pairs, the other joins such pairs again before encoding them.
 */
#pragma once

// TagLib's texts as the UTF-16 the control hands out, and those as UTF-8.

#include <string>
#include <taglib/tstring.h>

namespace mp3play::tags {

inline std::u16string toUtf16(const TagLib::String& text) {
    std::u16string out;
    const std::wstring wide = text.toWString();
    out.reserve(wide.size());
    for (wchar_t c : wide) {
        auto cp = static_cast<char32_t>(c);
        // U+1F600 leaves 0xF600 after the subtraction, giving 0xD83D and 0xDE00. A value above
        // 0x10FFFF matches neither branch and is dropped.
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else if (cp < 0x10000) {
            // A surrogate already in the text passes through unchanged; toUtf8 deals with it if it
            // has no partner.
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// A text the control hands out, as UTF-8; a lone surrogate becomes U+FFFD.
inline std::string toUtf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // The bound comes before the look ahead, so a high surrogate at the end counts as lone.
        // Joining advances i, or the low half would be read again as a lone one.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        // No surrogate is left here and c is at most 0x10FFFF, so four bytes suffice. U+20AC takes
        // three: E2 82 AC.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace mp3play::tags
