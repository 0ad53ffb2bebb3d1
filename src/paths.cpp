#include "paths.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/path_separators.hpp"

namespace plova {
namespace {

using SeparatorTest = bool (*)(char);

constexpr std::string_view kFallbackName = "plova_demo_voice_data.vjs";

// Prefixes: a drive letter or one of the verbatim, share and device forms that lead a
// path. POSIX paths have none; the Windows build recognises its own forms here.
std::size_t prefix_length(std::string_view) {
    return 0;
}
bool prefixes_equal(std::string_view a, std::string_view b) {
    return a == b;
}
bool is_bare_drive(std::string_view) {
    return false;
}

// Where the components after the prefix and the root begin.
struct Head {
    std::size_t prefix_end = 0;
    bool has_root = false;
    std::size_t body = 0;
};

Head head_of(std::string_view path, SeparatorTest is_sep) {
    Head h;
    h.prefix_end = prefix_length(path);
    h.has_root = h.prefix_end < path.size() && is_sep(path[h.prefix_end]);
    h.body = h.prefix_end + (h.has_root ? 1 : 0);
    return h;
}

// A "." part counts only as the first part of a path without a root.
bool is_dropped_dot(std::string_view part, std::size_t start, const Head& h) {
    return part == "." && (h.has_root || start != h.body);
}

struct Span {
    std::size_t start;
    std::size_t end;
};

// The last component of path[h.body, end), skipping separators and dropped "." parts.
std::optional<Span> last_component(std::string_view path, std::size_t end, const Head& h,
                                   SeparatorTest is_sep) {
    while (end > h.body) {
        if (is_sep(path[end - 1])) {
            --end;
            continue;
        }
        std::size_t start = end;
        while (start > h.body && !is_sep(path[start - 1])) --start;
        if (is_dropped_dot(path.substr(start, end - start), start, h)) {
            end = start;
            continue;
        }
        return Span{start, end};
    }
    return std::nullopt;
}

bool is_comparison_separator(char c) {
    return c == '/' || c == '\\';
}

std::vector<std::string_view> body_parts(std::string_view path, const Head& h) {
    std::vector<std::string_view> parts;
    std::size_t i = h.body;
    while (i < path.size()) {
        if (is_comparison_separator(path[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < path.size() && !is_comparison_separator(path[i])) ++i;
        std::string_view part = path.substr(start, i - start);
        if (!is_dropped_dot(part, start, h)) parts.push_back(part);
    }
    return parts;
}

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
        if (s.size() - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto d = static_cast<std::uint8_t>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static constexpr std::uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

}  // namespace

bool paths_equal(std::string_view a, std::string_view b) {
    Head ha = head_of(a, is_comparison_separator);
    Head hb = head_of(b, is_comparison_separator);
    if (!prefixes_equal(a.substr(0, ha.prefix_end), b.substr(0, hb.prefix_end))) return false;
    if (ha.has_root != hb.has_root) return false;
    return body_parts(a, ha) == body_parts(b, hb);
}

std::optional<std::string> file_name(std::string_view path) {
    Head h = head_of(path, platform::is_separator);
    auto last = last_component(path, path.size(), h, platform::is_separator);
    if (!last) return std::nullopt;
    std::string_view part = path.substr(last->start, last->end - last->start);
    if (part == "." || part == "..") return std::nullopt;
    return std::string(part);
}

std::optional<std::string> parent(std::string_view path) {
    Head h = head_of(path, platform::is_separator);
    auto last = last_component(path, path.size(), h, platform::is_separator);
    if (!last) return std::nullopt;
    auto before = last_component(path, last->start, h, platform::is_separator);
    return std::string(path.substr(0, before ? before->end : h.body));
}

std::string temporary_output_path(std::string_view output) {
    auto name = file_name(output);
    std::string temp_name(name && valid_utf8(*name) ? std::string_view(*name) : kFallbackName);
    temp_name += ".part";
    std::string dir(name ? *parent(output) : output);
    if (!dir.empty() && !platform::is_separator(dir.back()) && !is_bare_drive(dir)) {
        dir += platform::kMainSeparator;
    }
    return dir + temp_name;
}

}  // namespace plova
