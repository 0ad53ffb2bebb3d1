#pragma once
// The voice index: which player slot spoke on which ticks of a demo, and the
// observer that builds it from the demo's voice-data messages.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command_error.hpp"
#include "parser/observer.hpp"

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

// Svc message kind of voice data.
inline constexpr std::uint32_t kVoiceDataKind = 47;

class VoiceObserver : public trevane::Observer {
public:
    std::uint64_t interests() override;
    // Voice data alone: the other svc payloads (entity updates above all) are not copied.
    std::uint64_t svc_kinds() override;
    trevane::ObserverResult on_svc_message(const trevane::Context& ctx, std::uint32_t kind,
                                           trevane::Bytes payload) override;

    const VoiceIndex& index() const { return index_; }

private:
    // The pulse list of a slot (0 to 63) in index_.
    std::vector<std::uint32_t>& pulses_of(std::int32_t slot);

    VoiceIndex index_;
    // Each slot's list in index_, looked up once: the map's nodes stay where they are,
    // and a lookup per message was a fifth of this observer's cost. Filled by the object
    // at cache_owner_ only, so a copy looks its lists up afresh.
    std::array<std::vector<std::uint32_t>*, 64> slot_pulses_{};
    const VoiceObserver* cache_owner_ = nullptr;
};

// Runs the demo reader over the demo at `input` with one VoiceObserver.
std::expected<VoiceIndex, CommandError> index_demo(const std::string& input);

// The six summary lines, on standard output.
void print_index_summary(const VoiceIndex& index);

}  // namespace plova
