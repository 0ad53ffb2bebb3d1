#pragma once
// Raw Snappy blocks: a varint uncompressed length followed by literal and copy
// elements, without the framing format. The error texts reach the user.

#include <cstdint>
#include <span>
#include <string>
#include <vector>
#include <expected>

namespace trevane::snappy {

struct SnapError {
    enum class Kind {
        Empty,            // "snappy: corrupt input (empty)"
        Header,           // "snappy: corrupt input (invalid header)"
        TooBig,           // given = a, max = b
        HeaderMismatch,   // expected = a, got = b
        Literal,          // len = a, src_len = b, dst_len = c
        CopyRead,         // len = a, src_len = b
        CopyWrite,        // len = a, dst_len = b
        Offset,           // offset = a, dst_pos = b
    };
    Kind kind;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::uint64_t c = 0;

    std::string to_string() const;  // the display text
    std::string debug() const;      // for diagnostics only
};

// Decompresses one raw block into `out` (cleared first, capacity reused).
std::expected<void, SnapError> decompress_into(std::span<const std::uint8_t> block,
                                               std::vector<std::uint8_t>& out);

inline std::expected<std::vector<std::uint8_t>, SnapError> decompress(
    std::span<const std::uint8_t> block) {
    std::vector<std::uint8_t> out;
    if (auto r = decompress_into(block, out); !r) return std::unexpected(r.error());
    return out;
}

}  // namespace trevane::snappy
