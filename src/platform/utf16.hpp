#pragma once
// UTF-16, the text of the Windows wide-character interfaces, and UTF-8, the text of
// everything else in the tool. Portable code: only the Windows build needs it, but
// both builds compile and test it.

#include <string>
#include <string_view>

namespace plova::platform {

// Well-formed UTF-16 becomes the same text in UTF-8. An unpaired surrogate becomes
// its own three-byte form (ED A0..BF xx), which is not valid UTF-8: a command-line
// argument holding one is then rejected by the same check as any other argument
// that is not text.
std::string utf8_from_utf16(std::u16string_view text);

// The reverse: valid UTF-8 becomes the same text in UTF-16, and the three-byte form
// of a lone surrogate becomes that surrogate again, so utf8_from_utf16 round-trips.
// Any other invalid sequence becomes U+FFFD (paths composed by the tool are always
// valid, so this only keeps the conversion total).
std::u16string utf16_from_utf8(std::string_view text);

}  // namespace plova::platform
