#pragma once
// The compiled Panorama script resource (.vjs_c): a 48-byte Source 2 resource header
// with an empty "RED2" block and a "DATA" block holding the script bytes unchanged.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "command_error.hpp"

namespace plova {

inline constexpr std::size_t kResourceHeaderSize = 48;

inline constexpr std::array<std::uint8_t, 3> kUtf8ByteOrderMark = {0xEF, 0xBB, 0xBF};

// The bytes a script is trimmed of at either end: tab, line feed, form feed, carriage
// return and space (not the vertical tab).
constexpr bool is_trimmed_script_byte(std::uint8_t b) {
    return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

// The script without a leading UTF-8 byte-order mark and without the trimmed bytes at
// either end. A part of `script`.
std::span<const std::uint8_t> prepare_script_source(std::span<const std::uint8_t> script);

// The resource: the header, then `script` as it is (48 + n bytes).
std::expected<std::vector<std::uint8_t>, CommandError> compile_panorama_resource(
    std::span<const std::uint8_t> script);

namespace detail {
// The size failure for a script of `n` bytes, if any; taken apart so the limits can be
// checked without 4 GiB of input.
std::optional<CommandError> resource_size_error(std::uint64_t n);
}  // namespace detail

}  // namespace plova
