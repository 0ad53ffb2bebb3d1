#include "voice_script.hpp"

#include <charconv>

namespace plova {

namespace {

// Writes the text straight into the string's storage, sized once for the longest text the
// index can give: a demo of an hour and a half has some 340,000 pulses, and appending
// each number and comma to the string (a length check and a copy call per piece) took
// some 110 instructions a pulse.
class ScriptText {
public:
    explicit ScriptText(char* at) : at_(at) {}

    ScriptText& operator<<(std::string_view text) {
        text.copy(at_, text.size());
        at_ += text.size();
        return *this;
    }
    ScriptText& operator<<(char c) {
        *at_++ = c;
        return *this;
    }
    template <class N>
    ScriptText& number(N value) {
        // kNumberRoom bytes are there for every number (see render_voice_script).
        at_ = std::to_chars(at_, at_ + kNumberRoom, value).ptr;
        return *this;
    }

    char* end() const { return at_; }

    static constexpr std::size_t kNumberRoom = 20;  // the digits of any 64-bit number

private:
    char* at_;
};

}  // namespace

std::string render_voice_script(const VoiceIndex& index) {
    std::size_t pulses = 0;
    for (const auto& [slot, ticks] : index.pulses_by_slot) pulses += ticks.size();
    // At most: the fixed text and its six numbers, per slot its number and 6 characters
    // around it, per pulse a number and its comma.
    constexpr std::size_t kRoom = ScriptText::kNumberRoom;
    const std::size_t bound = 256 + 6 * kRoom + (kRoom + 6) * index.pulses_by_slot.size() +
                              (kRoom + 1) * pulses;
    std::string text;
    text.resize_and_overwrite(bound, [&](char* buffer, std::size_t) {
        ScriptText out(buffer);
        out << "\"use strict\";var PlovaDemoVoiceData={\"schemaVersion\":1,\"generated\":true,"
               "\"holdTicks\":";
        out.number(kHoldTicks);
        out << ",\"voicePacketCount\":";
        out.number(index.voice_packet_count);
        out << ",\"malformedPacketCount\":";
        out.number(index.malformed_packet_count);
        out << ",\"unresolvedPacketCount\":";
        out.number(index.unresolved_packet_count);
        out << ",\"firstTick\":";
        out.number(index.first_tick.value_or(0));
        out << ",\"lastTick\":";
        out.number(index.last_tick.value_or(0));
        out << ",\"pulsesBySlot\":{";
        bool first_slot = true;
        for (const auto& [slot, ticks] : index.pulses_by_slot) {
            if (!first_slot) out << ',';
            first_slot = false;
            out << '"';
            out.number(slot);
            out << "\":[";
            for (std::size_t i = 0; i < ticks.size(); ++i) {
                if (i != 0) out << ',';
                out.number(ticks[i]);
            }
            out << ']';
        }
        out << "}};";
        return static_cast<std::size_t>(out.end() - buffer);
    });
    return text;
}

}  // namespace plova
