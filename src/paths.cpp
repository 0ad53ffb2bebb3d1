/*
 * Compares output paths, finds names that a verbatim Windows path would pass on with a trailing
 * dot or space, and names the temporary file written beside an output. Each function works only on
 * the text: platform::head_of finds the prefix, the root, where the body starts and which
 * separators count, and body_parts and last_component take the components from that head.
 */
#include "paths.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/path_parts.hpp"
#include "platform/path_separators.hpp"

namespace plova {
namespace {

using platform::body_parts;
using platform::head_of;
using platform::is_bare_drive;
using platform::last_component;
using platform::PathHead;
using platform::prefixes_equal;

constexpr std::string_view kFallbackName = "plova_demo_voice_data.vjs";


bool is_comparison_separator(char c) {
    return c == '/' || c == '\\';
}

// Reads each sequence from its lead byte: 110xxxxx starts two bytes, 1110xxxx three, 11110xxx
// four. A stray continuation byte, or a lead byte of 0xF8 or above, fails.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<std::uint8_t>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut short by the end of the string fails here, before any byte past the end
        // is read.
        if (s.size() - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto d = static_cast<std::uint8_t>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static constexpr std::uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
        // Overlong forms fail: 0xC0 0x80 decodes to 0, which is below the two-byte minimum 0x80.
        // Surrogates and values above 0x10FFFF fail too.
        if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

}  // namespace

bool paths_equal(std::string_view a, std::string_view b) {
    PathHead ha = head_of(a, is_comparison_separator);
    PathHead hb = head_of(b, is_comparison_separator);
    // Prefixes are compared by their own rule first, so C:\a and c:/a still reach the body
    // comparison.
    if (!prefixes_equal(a.substr(0, ha.prefix_end), b.substr(0, hb.prefix_end))) return false;
    // a/b and /a/b have the same body parts and differ only in the root.
    if (ha.has_root != hb.has_root) return false;
    return body_parts(a, ha) == body_parts(b, hb);
}

KeptTrailingDotOrSpace kept_trailing_dot_or_space(std::string_view path) {
    const PathHead h = head_of(path, platform::is_separator);
    // Splits by the platform's separators, unlike paths_equal; a path without a verbatim prefix is
    // always None.
    if (!h.verbatim) return KeptTrailingDotOrSpace::None;
    const auto last = last_component(path, path.size(), h);
    if (!last) return KeptTrailingDotOrSpace::None;
    const auto kept = [](std::string_view part) {
        return !part.empty() && (part.back() == '.' || part.back() == ' ');
    };
    // Only the components before the last one are searched here, so a folder is reported even when
    // the last name also qualifies.
    for (std::string_view part : body_parts(path.substr(0, last->start), h)) {
        if (kept(part)) return KeptTrailingDotOrSpace::InFolder;
    }
    if (kept(path.substr(last->start, last->end - last->start))) {
        return KeptTrailingDotOrSpace::InLastComponent;
    }
    return KeptTrailingDotOrSpace::None;
}

std::string temporary_output_path(std::string_view output) {
    auto name = file_name(output);
    // A name that is present but not valid UTF-8 also falls back to the fixed name.
    std::string temp_name(name && valid_utf8(*name) ? std::string_view(*name) : kFallbackName);
    temp_name += ".part";
    // Example: out/a.vjs gives out plus a separator plus a.vjs.part, and a.vjs gives a.vjs.part.
    // With no usable name, the output itself is the folder: demos/.. gives demos/.., a separator,
    // then plova_demo_voice_data.vjs.part.
    std::string dir(name ? *parent(output) : output);
    const PathHead h = head_of(output, platform::is_separator);
    // A bare drive such as C: gets no separator, so the name follows it directly as in
    // C:a.vjs.part.
    if (!dir.empty() && !h.is_sep(dir.back()) && !is_bare_drive(dir)) {
        dir += platform::kMainSeparator;
    }
    return dir + temp_name;
}

}  // namespace plova
