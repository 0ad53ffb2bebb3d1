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

// Where a block's output goes: reserve(context, n) returns room for n bytes whose
// content does not matter (every byte reported is written), valid during the call.
using Reserve = std::uint8_t* (*)(void* context, std::size_t n);

// Decompresses one raw block into the room `reserve` gives; the result is the number of
// bytes restored (the block's stated length). On failure the room's content is
// unspecified. At most what the block can produce is reserved, whatever it states.
//
// `supplied`: how many bytes at the start of the block came from the file; the rest are
// zeros standing for bytes it did not hold (a frame cut short), which decode as one-byte
// literals of zero. When more than kMaxUnsuppliedBytes of them would be read, the block
// is abandoned as an internal fault (limits.hpp) instead of being decoded zero by zero;
// short of that the result is exactly that of the whole block.
std::expected<std::size_t, SnapError> decompress_to(std::span<const std::uint8_t> block,
                                                    Reserve reserve, void* context,
                                                    std::size_t supplied = SIZE_MAX);

// Decompresses one raw block into `out` (resized to the output, capacity reused;
// cleared on failure); `supplied` as for decompress_to.
std::expected<void, SnapError> decompress_into(std::span<const std::uint8_t> block,
                                               std::vector<std::uint8_t>& out,
                                               std::size_t supplied = SIZE_MAX);

// The same results through the careful loop alone, every bound checked on every element:
// the reference the fast loop is tested against. Slow; for tests.
std::expected<void, SnapError> decompress_reference(std::span<const std::uint8_t> block,
                                                    std::vector<std::uint8_t>& out);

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
