/*
 * Builds a voice index by running the demo reader over a file with one VoiceObserver, then reports
 * it as summary lines. The observer asks only for voice-data svc messages. Each one is counted and
 * widens the tick range before its payload is decoded. A payload that fails to decode, or names no
 * usable speaker, is counted rather than recorded.
 */
#include "voice_index.hpp"

#include <algorithm>
#include <memory>

#include "parser/context.hpp"
#include "parser/parser.hpp"
#include "platform/files.hpp"
#include "print.hpp"
#include "proto/decoder.hpp"
#include "publish.hpp"

namespace plova {

std::uint64_t VoiceObserver::interests() {
    return trevane::interest_bit(trevane::Interest::SvcMessage);
}

std::uint64_t VoiceObserver::svc_kinds() {
    return trevane::svc_kind_bit(kVoiceDataKind);
}

trevane::ObserverResult VoiceObserver::on_svc_message(const trevane::Context& ctx,
                                                      std::uint32_t kind,
                                                      trevane::Bytes payload) {
    if (kind != kVoiceDataKind) return {};
    ++index_.voice_packet_count;

    // The tick of the demo command that carries the message; the message's own
    // tick field is not used.
    const std::uint32_t t = ctx.tick;
    // The first message sets both ends and later ones only widen them: ticks 90, then 10, give
    // first 10 and last 90.
    index_.first_tick = index_.first_tick ? std::min(*index_.first_tick, t) : t;
    index_.last_tick = index_.last_tick ? std::max(*index_.last_tick, t) : t;

    auto voice = trevane::proto::decode<trevane::proto::CSvcMsgVoiceData>(payload);
    if (!voice) {
        ++index_.malformed_packet_count;
        return {};
    }

    std::int32_t slot;
    // The entity number starts at 1; the unsigned cast turns 0 into a huge value, so only 1 to 64
    // pass (slot 0 to 63). Anything else falls back to the client number, used as it is when it is
    // 0 to 63.
    if (voice->entity && static_cast<std::uint32_t>(*voice->entity) - 1u < 64u) {
        slot = *voice->entity - 1;
    } else if (voice->client_deprecated &&
               static_cast<std::uint32_t>(*voice->client_deprecated) < 64u) {
        slot = *voice->client_deprecated;
    } else {
        ++index_.unresolved_packet_count;
        return {};
    }

    auto& pulses = pulses_of(slot);
    // Only a repeat of the last tick recorded is dropped, so several packets in one tick give one
    // pulse.
    if (pulses.empty() || pulses.back() != t) pulses.push_back(t);
    return {};
}

std::vector<std::uint32_t>& VoiceObserver::pulses_of(std::int32_t slot) {
    // A copied observer holds pointers into the other object's map, so its cache is cleared on its
    // first call.
    if (cache_owner_ != this) {
        slot_pulses_.fill(nullptr);
        cache_owner_ = this;
    }
    auto*& list = slot_pulses_[static_cast<std::size_t>(slot)];
    // The map's operator[] adds an empty list the first time a slot speaks, so only speaking slots
    // appear.
    if (list == nullptr) list = &index_.pulses_by_slot[slot];
    return *list;
}

std::expected<VoiceIndex, CommandError> index_demo(const std::string& input) {
    auto file = platform::File::open_read(input);
    if (!file) return std::unexpected(context_open_demo(input, file.error()));

    auto parser =
        trevane::Parser::create(std::make_unique<platform::File>(std::move(*file)));
    if (!parser) return std::unexpected(CommandError::from_error(parser.error()));

    auto handle = parser->register_observer(VoiceObserver{});
    if (auto r = parser->run_to_end(); !r) return std::unexpected(CommandError::from_error(r.error()));
    // The lambda's return type decays to VoiceIndex, so the index is copied out of the registered
    // observer.
    return handle.read([](const VoiceObserver& o) { return o.index(); });
}

namespace {

std::string tick_text(const std::optional<std::uint32_t>& tick) {
    return tick ? "Some(" + std::to_string(*tick) + ")" : "None";
}

}  // namespace

void print_index_summary(const VoiceIndex& index) {
    std::uint64_t pulses = 0;
    // The total of all slots' pulse lists.
    for (const auto& [slot, ticks] : index.pulses_by_slot) pulses += ticks.size();
    print_line("  voice packets: " + std::to_string(index.voice_packet_count));
    print_line("  display pulses: " + std::to_string(pulses));
    print_line("  speaker slots: " + std::to_string(index.pulses_by_slot.size()));
    // Printed as, for example, "Some(10)..=Some(90)", or "None..=None" when no voice message
    // arrived.
    print_line("  tick range: " + tick_text(index.first_tick) + "..=" + tick_text(index.last_tick));
    print_line("  malformed packets: " + std::to_string(index.malformed_packet_count));
    print_line("  unresolved packets: " + std::to_string(index.unresolved_packet_count));
}

}  // namespace plova
