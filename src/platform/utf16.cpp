/*
 * Converts between UTF-16 and UTF-8 one code point at a time. Lone surrogates pass through in
 * their three-byte form, so utf16_from_utf8 undoes utf8_from_utf16 exactly. Both directions
 * reserve one output unit per input unit, which is only a starting size.
 */
#include "platform/utf16.hpp"

#include <cstdint>

#include "text/utf8.hpp"

namespace plova::platform {

namespace {

// Picks one to four bytes by range. For example, U+00E9 gives 0xC0|3 = C3 and 0x80|0x29 = A9.
void append_utf8(std::string& out, std::uint32_t cp) {
    const auto byte = [](std::uint32_t v) { return static_cast<char>(v); };
    if (cp < 0x80) {
        out += byte(cp);
    } else if (cp < 0x800) {
        out += byte(0xC0 | (cp >> 6));
        out += byte(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += byte(0xE0 | (cp >> 12));
        out += byte(0x80 | ((cp >> 6) & 0x3F));
        out += byte(0x80 | (cp & 0x3F));
    } else {
        out += byte(0xF0 | (cp >> 18));
        out += byte(0x80 | ((cp >> 12) & 0x3F));
        out += byte(0x80 | ((cp >> 6) & 0x3F));
        out += byte(0x80 | (cp & 0x3F));
    }
}

void append_utf16(std::u16string& out, std::uint32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // A pair for U+1F600: 0xF600 splits into 0x3D, giving D83D, and 0x200, giving DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (cp >> 10));
        out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    }
}

bool is_high_surrogate(std::uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(std::uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

std::string utf8_from_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint32_t u = text[i];
        // Only a high unit followed directly by a low one combines; a pair in the wrong order
        // stays two lone units.
        if (is_high_surrogate(u) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            const std::uint32_t low = text[++i];
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        } else {
            append_utf8(out, u);  // a lone surrogate keeps its three-byte form
        }
    }
    return out;
}

std::u16string utf16_from_utf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    const auto at = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(text[k]));
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const std::uint32_t b0 = at(i);
        if (b0 < 0x80) {
            out += static_cast<char16_t>(b0);
            ++i;
            continue;
        }
        // The form utf8_from_utf16 gives a lone surrogate.
        if (b0 == 0xED && i + 2 < text.size() && at(i + 1) >= 0xA0 && at(i + 1) <= 0xBF &&
            (at(i + 2) & 0xC0) == 0x80) {
            // Rebuilds the unit from the two payload bytes. For example, ED A0 80 gives
            // 0xD000|0x800|0 = D800.
            out += static_cast<char16_t>(0xD000 | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F));
            i += 3;
            continue;
        }
        std::size_t bad = 0;
        // A length of zero marks an invalid sequence; the `bad` bytes are then skipped and
        // replaced by one U+FFFD.
        const std::size_t n = trevane::utf8_detail::sequence_length(text, i, bad);
        if (n == 0) {
            out += u'\uFFFD';
            i += bad;
            continue;
        }
        // 0x7F >> n keeps the lead byte's payload bits. For C3 A9, n is 2: 0xC3 & 0x1F = 3, and (3
        // << 6) | 0x29 = 0xE9.
        std::uint32_t cp = b0 & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (at(i + k) & 0x3F);
        append_utf16(out, cp);
        i += n;
    }
    return out;
}

}  // namespace plova::platform
