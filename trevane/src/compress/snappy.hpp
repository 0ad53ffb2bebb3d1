#pragma once
// Raw Snappy blocks: a varint uncompressed length followed by literal and copy
// elements, without the framing format. The error texts reach the user.

#include <cstddef>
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
//
// `supplied`: how many bytes at the start of the block came from the file; the rest are
// zeros standing for bytes it did not hold (a frame cut short), which decode as one-byte
// literals of zero. When more than kMaxUnsuppliedBytes of them would be read, the block
// is abandoned as an internal fault (limits.hpp) instead of being decoded zero by zero;
// short of that the result is exactly that of the whole block.
std::expected<void, SnapError> decompress_into(std::span<const std::uint8_t> block,
                                               std::vector<std::uint8_t>& out,
                                               std::size_t supplied = SIZE_MAX);

namespace detail {
// decompress_into with the number of unsupplied zeros that may be read as a parameter.
std::expected<void, SnapError> decompress_into_with_limit(std::span<const std::uint8_t> block,
                                                          std::vector<std::uint8_t>& out,
                                                          std::size_t supplied,
                                                          std::uint64_t max_unsupplied);
}  // namespace detail

inline std::expected<std::vector<std::uint8_t>, SnapError> decompress(
    std::span<const std::uint8_t> block) {
    std::vector<std::uint8_t> out;
    if (auto r = decompress_into(block, out); !r) return std::unexpected(r.error());
    return out;
}

}  // namespace trevane::snappy
