#pragma once
// Paths as the command line spells them: compared and taken apart as text, never
// resolved on disk (links, the current directory and letter case stay as typed).

#include <optional>
#include <string>
#include <string_view>

#include "platform/path_parts.hpp"

namespace plova {

// Whether two paths have the same components. Both "/" and "\" separate here, so
// demos\a.dem and demos/a.dem name the same path; "." parts are dropped except a
// leading one of a relative path; ".." parts and names are compared byte for byte.
// On Windows a leading prefix is one component: a drive (C:, letter case ignored),
// a share (\\server\share), a device (\\.\NAME) or a verbatim form (\\?\...), the
// others compared exactly; inside a verbatim path only "\" separates and every "."
// is kept. POSIX paths have no prefixes.
bool paths_equal(std::string_view a, std::string_view b);

// The last component of a path when it is a plain name, and the path without it, by
// the platform's rules (platform/path_parts.hpp).
using platform::file_name;
using platform::parent;

// Which component of `path`, if any, ends in a dot or a space and reaches the file
// system as typed. Windows strips such an end from every name of a path it normalizes,
// but a verbatim path (\\?\..., also \\?\UNC\... and \\?\unix\...) is passed on
// unchanged: there the name is one that the stripped paths never reach. Its "." and
// ".." components count too, since they are not resolved there either. A folder
// component is reported before the last one; the prefix is no component. Always None
// on POSIX, which has no verbatim paths.
enum class KeptTrailingDotOrSpace { None, InFolder, InLastComponent };
KeptTrailingDotOrSpace kept_trailing_dot_or_space(std::string_view path);

// The temporary file beside `output`: its file name with ".part" appended, or
// "plova_demo_voice_data.vjs.part" inside the path when it has no usable file name.
std::string temporary_output_path(std::string_view output);

}  // namespace plova
