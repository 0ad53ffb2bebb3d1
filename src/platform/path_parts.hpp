#pragma once
// How this platform's file system divides a path: a prefix (Windows: a drive, a share,
// a device or a verbatim form), a root, then components. Taken apart as text, never
// resolved on disk.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plova::platform {

using SeparatorTest = bool (*)(char);

// Where the components after the prefix and the root begin, and what separates
// them: inside a verbatim path only "\".
struct PathHead {
    std::size_t prefix_end = 0;
    bool verbatim = false;
    SeparatorTest is_sep = nullptr;
    bool has_root = false;
    std::size_t body = 0;
};

// The head of `path`, its components split by `is_sep` outside a verbatim path.
PathHead head_of(std::string_view path, SeparatorTest is_sep);

struct PartSpan {
    std::size_t start;
    std::size_t end;
};

// The last component of path[h.body, end), skipping separators and dropped "." parts.
std::optional<PartSpan> last_component(std::string_view path, std::size_t end,
                                       const PathHead& h);

// The components after the head, without the dropped "." parts.
std::vector<std::string_view> body_parts(std::string_view path, const PathHead& h);

// Whether a prefix is a drive alone (C:); never on POSIX.
bool is_bare_drive(std::string_view prefix);

// Drives compare without letter case; every other prefix byte for byte, so a drive
// never equals a verbatim drive.
bool prefixes_equal(std::string_view a, std::string_view b);

// The last component of `path` when it is a plain name: none for a last ".." or a
// leading ".", and for a root or a drive alone or an empty path. Trailing separators
// and inner "." components are skipped. Splits on the platform's separators only
// ("/" on POSIX, "/" and "\" on Windows, "\" inside a Windows verbatim path).
std::optional<std::string> file_name(std::string_view path);

// The path without its last component: "" for a bare name, none for a root or a
// drive alone or an empty path.
std::optional<std::string> parent(std::string_view path);

}  // namespace plova::platform
