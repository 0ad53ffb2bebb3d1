#include "platform/path_parts.hpp"

#include "platform/path_separators.hpp"

namespace plova::platform {
namespace {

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

bool is_verbatim(std::string_view prefix) {
    return prefix.starts_with("\\\\?\\");
}

#else

std::size_t prefix_length(std::string_view) {
    return 0;
}
bool is_verbatim(std::string_view) {
    return false;
}

#endif

// A "." part counts only as the first part of a path without a root, and always
// inside a verbatim path.
bool is_dropped_dot(std::string_view part, std::size_t start, const PathHead& h) {
    return !h.verbatim && part == "." && (h.has_root || start != h.body);
}

}  // namespace

#ifdef _WIN32

bool is_bare_drive(std::string_view prefix) {
    return prefix.size() == 2 && is_drive_letter(prefix[0]) && prefix[1] == ':';
}

bool prefixes_equal(std::string_view a, std::string_view b) {
    if (is_bare_drive(a) && is_bare_drive(b)) {
        const auto upper = [](char c) { return c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c; };
        return upper(a[0]) == upper(b[0]);
    }
    return a == b;
}

#else

bool is_bare_drive(std::string_view) {
    return false;
}
bool prefixes_equal(std::string_view a, std::string_view b) {
    return a == b;
}

#endif

PathHead head_of(std::string_view path, SeparatorTest is_sep) {
    PathHead h;
    h.prefix_end = prefix_length(path);
    h.verbatim = is_verbatim(path.substr(0, h.prefix_end));
    h.is_sep = h.verbatim ? is_backslash : is_sep;
    h.has_root = h.prefix_end < path.size() && h.is_sep(path[h.prefix_end]);
    h.body = h.prefix_end + (h.has_root ? 1 : 0);
    return h;
}

std::optional<PartSpan> last_component(std::string_view path, std::size_t end,
                                       const PathHead& h) {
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
        return PartSpan{start, end};
    }
    return std::nullopt;
}

std::vector<std::string_view> body_parts(std::string_view path, const PathHead& h) {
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

std::optional<std::string> file_name(std::string_view path) {
    PathHead h = head_of(path, is_separator);
    auto last = last_component(path, path.size(), h);
    if (!last) return std::nullopt;
    std::string_view part = path.substr(last->start, last->end - last->start);
    if (part == "." || part == "..") return std::nullopt;
    return std::string(part);
}

std::optional<std::string> parent(std::string_view path) {
    PathHead h = head_of(path, is_separator);
    auto last = last_component(path, path.size(), h);
    if (!last) return std::nullopt;
    auto before = last_component(path, last->start, h);
    return std::string(path.substr(0, before ? before->end : h.body));
}

}  // namespace plova::platform
