#pragma once
// Bounds on what a recording may make the reader build from bytes it does not hold.
//
// A frame or message may claim more bytes than the file has; the missing ones read as
// zero, and their claimed length costs nothing as long as nobody walks or copies them.
// Readers that would build values from those zeros (copies of bytes and strings, packed
// values, Snappy output, messages of zero bits) stop at this many of them and abandon
// the recording as an internal fault. A real recording is cut short, if ever, by a
// crash while it was written, inside its last frame: that frame holds a few megabytes
// at most, so far fewer zeros than this follow its end.

#include <cstdint>

namespace trevane {

inline constexpr std::uint64_t kMaxUnsuppliedBytes = std::uint64_t{16} << 20;

}  // namespace trevane
