#pragma once
// UTF-8 validation and lossy conversion (invalid sequences become U+FFFD, one per
// maximal invalid subpart, as Unicode recommends).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trevane {

namespace utf8_detail {

// Length of the valid sequence starting at s[i], or 0 when it is invalid; on an
// invalid sequence `bad` is the length of its maximal subpart (at least 1).
inline std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = at(i);
    bad = 1;
    if (b0 < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        const unsigned char b = at(i + k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
        bad = k + 1;
    }
    return need + 1;
}

}  // namespace utf8_detail

inline bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad;
        const std::size_t n = utf8_detail::sequence_length(s, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// `s` with every invalid sequence replaced by U+FFFD.
inline std::string to_utf8_lossy(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t bad;
        const std::size_t n = utf8_detail::sequence_length(s, i, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace trevane
