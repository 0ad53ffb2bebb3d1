#include "voice_script.hpp"

namespace plova {

std::string render_voice_script(const VoiceIndex& index) {
    std::string out =
        "\"use strict\";var PlovaDemoVoiceData={\"schemaVersion\":1,\"generated\":true,"
        "\"holdTicks\":";
    out += std::to_string(kHoldTicks);
    out += ",\"voicePacketCount\":";
    out += std::to_string(index.voice_packet_count);
    out += ",\"malformedPacketCount\":";
    out += std::to_string(index.malformed_packet_count);
    out += ",\"unresolvedPacketCount\":";
    out += std::to_string(index.unresolved_packet_count);
    out += ",\"firstTick\":";
    out += std::to_string(index.first_tick.value_or(0));
    out += ",\"lastTick\":";
    out += std::to_string(index.last_tick.value_or(0));
    out += ",\"pulsesBySlot\":{";
    bool first_slot = true;
    for (const auto& [slot, ticks] : index.pulses_by_slot) {
        if (!first_slot) out += ',';
        first_slot = false;
        out += '"';
        out += std::to_string(slot);
        out += "\":[";
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            if (i != 0) out += ',';
            out += std::to_string(ticks[i]);
        }
        out += ']';
    }
    out += "}};";
    return out;
}

}  // namespace plova
