// synth-demo: writes a deterministic synthetic demo with voice from several
// player slots, and prints the summary the indexer must report for it.
//
//   synth-demo [--seed N] [--ticks N] OUTPUT.dem

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/demo_writer.hpp"

using plova::testing::Bytes;
using plova::testing::DemoWriter;
using plova::testing::PacketBuilder;
using plova::testing::ProtoWriter;

namespace {

struct Expected {
    std::uint64_t voice = 0, malformed = 0, unresolved = 0;
    std::optional<std::uint32_t> first, last;
    std::map<std::int32_t, std::vector<std::uint32_t>> pulses;

    void packet(std::uint32_t tick) {
        ++voice;
        first = first ? std::min(*first, tick) : tick;
        last = last ? std::max(*last, tick) : tick;
    }
    void pulse(std::int32_t slot, std::uint32_t tick) {
        auto& list = pulses[slot];
        if (list.empty() || list.back() != tick) list.push_back(tick);
    }
};

Bytes voice_record(std::mt19937& rng, std::int32_t slot, std::uint32_t tick) {
    Bytes audio(40 + rng() % 120);
    for (auto& b : audio) b = static_cast<std::uint8_t>(rng());
    ProtoWriter record;
    record.message_field(1, ProtoWriter()
                                .int32_field(1, 1)
                                .bytes_field(2, audio)
                                .int32_field(3, static_cast<std::int32_t>(rng() % 1000))
                                .int32_field(5, 24000)
                                .float_field(9, 0.5f));
    // Half the recordings name the speaker by entity, the rest by client slot.
    if (rng() % 2 == 0) {
        record.int32_field(8, slot + 1);
    } else {
        record.int32_field(2, slot);
    }
    record.fixed64_field(4, 76561197960265728ull + static_cast<std::uint64_t>(slot));
    record.int32_field(6, static_cast<std::int32_t>(tick));
    return record.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t seed = 1;
    std::uint32_t ticks = 64 * 60;
    const char* out = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--seed" && i + 1 < argc) {
            seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--ticks" && i + 1 < argc) {
            ticks = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            out = argv[i];
        }
    }
    if (out == nullptr) {
        std::fprintf(stderr, "usage: synth-demo [--seed N] [--ticks N] OUTPUT.dem\n");
        return 2;
    }

    std::mt19937 rng(seed);
    Expected expected;
    DemoWriter demo;
    demo.signon_packet(0, PacketBuilder()
                              .message(40, ProtoWriter()
                                               .int32_field(1, 14000)
                                               .int32_field(10, 10)
                                               .int32_field(11, 1024)
                                               .float_field(13, 1.0f / 64)
                                               .string_field(14, "/opt/srv/unknown9105/game/csgo")
                                               .string_field(15, "de_synthetic"))
                              .bytes());
    demo.sync_tick(0);

    std::vector<int> talking(10, 0);  // remaining ticks each slot keeps talking
    for (std::uint32_t tick = 1; tick <= ticks; ++tick) {
        PacketBuilder packet;
        packet.message(4, ProtoWriter().int32_field(1, static_cast<std::int32_t>(tick)));
        for (std::int32_t slot = 0; slot < 10; ++slot) {
            if (talking[slot] == 0 && rng() % 400 == 0) talking[slot] = 30 + rng() % 200;
            if (talking[slot] == 0) continue;
            --talking[slot];
            // Speech comes in bursts of packets, not on every tick.
            if (rng() % 3 != 0) continue;
            packet.message(47, voice_record(rng, slot, tick));
            expected.packet(tick);
            expected.pulse(slot, tick);
        }
        if (rng() % 5000 == 0) {
            packet.message(47, Bytes{0x00});
            expected.packet(tick);
            ++expected.malformed;
        }
        if (tick % 16 == 0) packet.message(146, Bytes(24, 0x11));  // a user message
        demo.packet(tick, packet.bytes(), plova::testing::demo_kind::kPacket, rng() % 4 != 0);
    }
    demo.stop(ticks).file_info(plova::testing::file_info_record(static_cast<std::int32_t>(ticks)));
    demo.write_to(out);

    std::uint64_t pulses = 0;
    for (const auto& [slot, list] : expected.pulses) pulses += list.size();
    const auto tick_text = [](const std::optional<std::uint32_t>& t) {
        return t ? "Some(" + std::to_string(*t) + ")" : std::string("None");
    };
    std::printf("voice index ready\n");
    std::printf("  voice packets: %llu\n", static_cast<unsigned long long>(expected.voice));
    std::printf("  display pulses: %llu\n", static_cast<unsigned long long>(pulses));
    std::printf("  speaker slots: %zu\n", expected.pulses.size());
    std::printf("  tick range: %s..=%s\n", tick_text(expected.first).c_str(),
                tick_text(expected.last).c_str());
    std::printf("  malformed packets: %llu\n", static_cast<unsigned long long>(expected.malformed));
    std::printf("  unresolved packets: %llu\n",
                static_cast<unsigned long long>(expected.unresolved));
    return 0;
}
