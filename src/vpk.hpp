#pragma once
// The voice session archive: a version 1 VPK holding one entry,
// panorama/scripts/hud/plova_demo_voice_data.vjs_c, stored right after the tree.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "command_error.hpp"

namespace plova {

// The archive around `data` (82 + n bytes); `data` is not examined.
std::expected<std::vector<std::uint8_t>, CommandError> pack_voice_vpk(
    std::span<const std::uint8_t> data);

namespace detail {
// The size failure for `n` bytes of data, if any; taken apart so the limit can be
// checked without 4 GiB of input.
std::optional<CommandError> vpk_size_error(std::uint64_t n);
}  // namespace detail

}  // namespace plova
