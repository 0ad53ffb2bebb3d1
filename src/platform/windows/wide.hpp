#pragma once
// Text as the wide-character interfaces of Windows take and give it. Every call
// that takes a path uses the wide form, so no path passes through an ANSI code page.

#include <string>
#include <string_view>

#include "platform/utf16.hpp"

namespace plova::platform {

inline std::wstring wide(std::string_view utf8) {
    const std::u16string units = utf16_from_utf8(utf8);
    return std::wstring(units.begin(), units.end());
}

inline std::string narrow(std::wstring_view text) {
    return utf8_from_utf16(std::u16string(text.begin(), text.end()));
}

}  // namespace plova::platform
