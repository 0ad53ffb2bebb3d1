#include "voice_script.hpp"

#include <charconv>

namespace plova {

namespace {

// Appends numbers in plain decimal straight into the text: a demo of an hour and a half
// has some 340,000 pulses, and a temporary string per number took 18 ms of the command.
class ScriptText {
public:
    explicit ScriptText(std::size_t expected) { out_.reserve(expected); }

    ScriptText& operator<<(std::string_view text) {
        out_ += text;
        return *this;
    }
    ScriptText& operator<<(char c) {
        out_ += c;
        return *this;
    }
    template <class N>
    ScriptText& number(N value) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out_.append(digits, end);
        return *this;
    }

    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

}  // namespace

std::string render_voice_script(const VoiceIndex& index) {
    std::size_t pulses = 0;
    for (const auto& [slot, ticks] : index.pulses_by_slot) pulses += ticks.size();
    // A tick and its comma take at most 11 characters; most take 7.
    ScriptText out(256 + 16 * index.pulses_by_slot.size() + 8 * pulses);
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
    return out.take();
}

}  // namespace plova
