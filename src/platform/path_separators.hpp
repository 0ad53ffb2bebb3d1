#pragma once
// The separators this platform's file system splits paths on. Backslash is an
// ordinary file-name character on POSIX systems, so only "/" separates there.

namespace plova::platform {

#ifdef _WIN32
inline constexpr char kMainSeparator = '\\';
constexpr bool is_separator(char c) {
    return c == '/' || c == '\\';
}
#else
inline constexpr char kMainSeparator = '/';
constexpr bool is_separator(char c) {
    return c == '/';
}
#endif

}  // namespace plova::platform
