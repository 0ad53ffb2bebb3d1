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

// The field state slots that the entities and the decoded instance baselines of one
// parser may hold together, counted as FieldState::slot_count (shared nodes in each
// state that holds them). A few bits of field path can make tens of thousands of
// empty slots, 64 bytes each, so a small entity stream could otherwise fill gigabytes,
// a million slots per update and entity. A recording's live entities (a few thousand,
// with hundreds of fields each, rarely thousands) hold far fewer than these 8,388,608
// (512 MiB of slots); past them the recording is abandoned as an internal fault.
inline constexpr std::uint64_t kMaxStateSlots = std::uint64_t{1} << 23;

}  // namespace trevane
