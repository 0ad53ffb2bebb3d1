#include "paths.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/path_separators.hpp"

namespace plova {
namespace {

using SeparatorTest = bool (*)(char);

constexpr std::string_view kFallbackName = "plova_demo_voice_data.vjs";

bool is_backslash(char c) {
    return c == '\\';
}

// Prefixes: a drive letter or one of the verbatim, share and device forms that lead a
// path. POSIX paths have none; the Windows build recognises its own forms here.
#ifdef _WIN32

bool is_any_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_drive_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The end of the part that starts at `from`: the next separator or the end.
std::size_t part_end(std::string_view path, std::size_t from, SeparatorTest is_sep) {
    while (from < path.size() && !is_sep(path[from])) ++from;
    return from;
}

// The forms Windows itself tells apart at the start of a path:
//   \\?\UNC\server\share  \\?\C:  \\?\anything   verbatim: passed to the system unchanged,
//                                                 so only "\" separates inside them;
//   \\.\NAME (also //./NAME, //?/NAME)          a device;
//   \\server\share (either separator)            a network share; \\server alone is
//                                                 one too, while \\\x (no server) is
//                                                 a root and names;
//   C:                                            a drive, the letter of either case.
std::size_t prefix_length(std::string_view path) {
    if (path.starts_with("\\\\?\\")) {
        if (path.substr(4).starts_with("UNC\\")) {
            const std::size_t server_end = part_end(path, 8, is_backslash);
            if (server_end == path.size()) return server_end;
            return part_end(path, server_end + 1, is_backslash);
        }
        if (path.size() >= 6 && is_drive_letter(path[4]) && path[5] == ':' &&
            (path.size() == 6 || path[6] == '\\')) {
            return 6;
        }
        return part_end(path, 4, is_backslash);
    }
    if (path.size() >= 2 && is_any_separator(path[0]) && is_any_separator(path[1])) {
        if (path.size() >= 4 && (path[2] == '.' || path[2] == '?') && is_any_separator(path[3])) {
            return part_end(path, 4, is_any_separator);
        }
        const std::size_t server_end = part_end(path, 2, is_any_separator);
        if (server_end == 2) return 0;
        if (server_end == path.size()) return server_end;
        const std::size_t share_end = part_end(path, server_end + 1, is_any_separator);
        return share_end == server_end + 1 ? server_end : share_end;
    }
    if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') return 2;
    return 0;
}

bool is_bare_drive(std::string_view prefix) {
    return prefix.size() == 2 && is_drive_letter(prefix[0]) && prefix[1] == ':';
}

bool is_verbatim(std::string_view prefix) {
    return prefix.starts_with("\\\\?\\");
}

// Drives compare without letter case; every other form byte for byte, so a drive
// never equals a verbatim drive.
bool prefixes_equal(std::string_view a, std::string_view b) {
    if (is_bare_drive(a) && is_bare_drive(b)) {
        const auto upper = [](char c) { return c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c; };
        return upper(a[0]) == upper(b[0]);
    }
    return a == b;
}

#else

std::size_t prefix_length(std::string_view) {
    return 0;
}
bool prefixes_equal(std::string_view a, std::string_view b) {
    return a == b;
}
bool is_bare_drive(std::string_view) {
    return false;
}
bool is_verbatim(std::string_view) {
    return false;
}

#endif

// Where the components after the prefix and the root begin, and what separates
// them: inside a verbatim path only "\".
struct Head {
    std::size_t prefix_end = 0;
    bool verbatim = false;
    SeparatorTest is_sep = nullptr;
    bool has_root = false;
    std::size_t body = 0;
};

Head head_of(std::string_view path, SeparatorTest is_sep) {
    Head h;
    h.prefix_end = prefix_length(path);
    h.verbatim = is_verbatim(path.substr(0, h.prefix_end));
    h.is_sep = h.verbatim ? is_backslash : is_sep;
    h.has_root = h.prefix_end < path.size() && h.is_sep(path[h.prefix_end]);
    h.body = h.prefix_end + (h.has_root ? 1 : 0);
    return h;
}

// A "." part counts only as the first part of a path without a root, and always
// inside a verbatim path.
bool is_dropped_dot(std::string_view part, std::size_t start, const Head& h) {
    return !h.verbatim && part == "." && (h.has_root || start != h.body);
}

struct Span {
    std::size_t start;
    std::size_t end;
};

// The last component of path[h.body, end), skipping separators and dropped "." parts.
std::optional<Span> last_component(std::string_view path, std::size_t end, const Head& h) {
    const SeparatorTest is_sep = h.is_sep;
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
        if (h.is_sep(path[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < path.size() && !h.is_sep(path[i])) ++i;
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
    auto last = last_component(path, path.size(), h);
    if (!last) return std::nullopt;
    std::string_view part = path.substr(last->start, last->end - last->start);
    if (part == "." || part == "..") return std::nullopt;
    return std::string(part);
}

std::optional<std::string> parent(std::string_view path) {
    Head h = head_of(path, platform::is_separator);
    auto last = last_component(path, path.size(), h);
    if (!last) return std::nullopt;
    auto before = last_component(path, last->start, h);
    return std::string(path.substr(0, before ? before->end : h.body));
}

KeptTrailingDotOrSpace kept_trailing_dot_or_space(std::string_view path) {
    const Head h = head_of(path, platform::is_separator);
    if (!h.verbatim) return KeptTrailingDotOrSpace::None;
    const auto last = last_component(path, path.size(), h);
    if (!last) return KeptTrailingDotOrSpace::None;
    const auto kept = [](std::string_view part) {
        return !part.empty() && (part.back() == '.' || part.back() == ' ');
    };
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
    std::string temp_name(name && valid_utf8(*name) ? std::string_view(*name) : kFallbackName);
    temp_name += ".part";
    std::string dir(name ? *parent(output) : output);
    const Head h = head_of(output, platform::is_separator);
    if (!dir.empty() && !h.is_sep(dir.back()) && !is_bare_drive(dir)) {
        dir += platform::kMainSeparator;
    }
    return dir + temp_name;
}

}  // namespace plova
