#pragma once
// The voice index: which player slot spoke on which ticks of a demo.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace plova {

struct VoiceIndex {
    std::optional<std::uint32_t> first_tick;
    std::optional<std::uint32_t> last_tick;
    std::uint64_t voice_packet_count = 0;
    std::uint64_t malformed_packet_count = 0;
    std::uint64_t unresolved_packet_count = 0;
    // Slot -> its pulses in arrival order; iterates in ascending signed slot order.
    std::map<std::int32_t, std::vector<std::uint32_t>> pulses_by_slot;

    bool operator==(const VoiceIndex&) const = default;
};

}  // namespace plova
