#pragma once
// The short (8.3) spelling Windows gives a path, for tests that name a file that way.

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <string>

namespace plova::testing {

// `path` with each component that has a short name spelt by it; `path` itself when the
// system cannot tell (volumes may keep no short names; Wine makes them up for any name
// that is no 8.3 name).
inline std::string short_path(const std::string& path) {
    const std::wstring wide = std::filesystem::path(path).wstring();
    std::wstring out(MAX_PATH, L'\0');
    const DWORD got = GetShortPathNameW(wide.c_str(), out.data(), static_cast<DWORD>(out.size()));
    if (got == 0 || got >= out.size()) return path;
    out.resize(got);
    return std::filesystem::path(out).string();
}

}  // namespace plova::testing

#endif
