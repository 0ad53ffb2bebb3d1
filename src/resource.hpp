#pragma once
// The compiled Panorama script resource (.vjs_c): a 48-byte Source 2 resource header
// with an empty "RED2" block and a "DATA" block holding the script bytes unchanged.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "command_error.hpp"

namespace plova {

inline constexpr std::size_t kResourceHeaderSize = 48;

// The script without a leading UTF-8 byte-order mark and without tab, line feed,
// form feed, carriage return and space at either end. A part of `script`.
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
