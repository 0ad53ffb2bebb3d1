// The voice rule, through real demo files: which slot spoke, on which ticks, and
// what counts as malformed or unresolved.

#include "voice_index.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "os_errors.hpp"
#include "parser/context.hpp"
#include "platform/io_error.hpp"
#include "support/demo_writer.hpp"

namespace plova {
namespace {

using testing::DemoWriter;
using testing::PacketBuilder;
using testing::ProtoWriter;
using Data = std::vector<std::uint8_t>;

// Unique per process and per call, so each index_of run gets its own file and parallel test
// processes don't clash.
std::string temp_demo_path() {
    static int counter = 0;
    return (std::filesystem::temp_directory_path() /
            ("plova-voice-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".dem"))
        .string();
}

// On error it records a test failure carrying the report and returns an empty index, so the
// caller's later checks still run and fail on their own values.
VoiceIndex index_of(DemoWriter demo) {
    const std::string path = temp_demo_path();
    demo.file_info().write_to(path);
    auto index = index_demo(path);
    std::filesystem::remove(path);
    EXPECT_TRUE(index.has_value()) << (index ? "" : index.error().report());
    return index ? *index : VoiceIndex{};
}

// Either field may be absent; voice() writes only the ones that are set, client to field 2 and
// entity to field 8.
struct Speaker {
    std::optional<std::int32_t> entity;
    std::optional<std::int32_t> client;
};

Data voice(Speaker s) {
    ProtoWriter w;
    if (s.client) w.int32_field(2, *s.client);
    if (s.entity) w.int32_field(8, *s.entity);
    return w.bytes();
}

TEST(VoiceRule, SpeakerSlot) {
    struct Case {
        Speaker speaker;
        std::optional<std::int32_t> slot;  // none: unresolved
    };
    // The cases show the rule. An entity from 1 to 64 gives slot entity - 1 and wins over the
    // client, as {2, 9} gives 1. Otherwise a client from 0 to 63 is the slot, as {65, 5} gives 5.
    // Anything else is unresolved, including no fields, -1 and the lowest int32.
    const Case cases[] = {
        {{64, {}}, 63}, {{1, {}}, 0},   {{0, 5}, 5},    {{65, 5}, 5},
        {{65, {}}, {}}, {{{}, 63}, 63}, {{{}, 64}, {}}, {{-1, -1}, {}},
        {{{}, 0}, 0},   {{2, 9}, 1},    {{{}, {}}, {}}, {{-2147483647 - 1, {}}, {}},
    };
    for (const auto& c : cases) {
        DemoWriter demo;
        demo.sync_tick(0).packet(7, PacketBuilder().message(47, voice(c.speaker)).bytes());
        VoiceIndex index = index_of(demo);
        // Unresolved messages still count as voice packets and still set the tick range.
        EXPECT_EQ(index.voice_packet_count, 1u);
        EXPECT_EQ(index.malformed_packet_count, 0u);
        EXPECT_EQ(index.first_tick, 7u);
        EXPECT_EQ(index.last_tick, 7u);
        if (c.slot) {
            EXPECT_EQ(index.unresolved_packet_count, 0u);
            EXPECT_EQ(index.pulses_by_slot,
                      (std::map<std::int32_t, std::vector<std::uint32_t>>{{*c.slot, {7}}}));
        } else {
            EXPECT_EQ(index.unresolved_packet_count, 1u);
            EXPECT_TRUE(index.pulses_by_slot.empty());
        }
    }
}

TEST(VoiceRule, PulsesFollowTheCommandTicks) {
    DemoWriter demo;
    demo.sync_tick(0);
    // Several messages of one slot in one command give one pulse; A, B, A at one
    // tick give each slot one pulse.
    demo.packet(100, PacketBuilder()
                         .message(47, voice({3, {}}))
                         .message(47, voice({3, {}}))
                         .message(47, voice({4, {}}))
                         .message(47, voice({3, {}}))
                         .bytes());
    demo.packet(200, PacketBuilder().message(47, voice({3, {}})).bytes());
    // The tick may fall: the list follows it. The message's own tick field is not read.
    demo.packet(100, PacketBuilder()
                         .message(47, ProtoWriter().int32_field(6, 999).int32_field(8, 3).bytes())
                         .bytes());
    // Entity 3 is slot 2 and entity 4 is slot 3. Six messages count, four plus one plus one, but
    // slot 2 gets one pulse per command: 100, 200, then 100 again, neither sorted nor merged.
    // first_tick and last_tick stay the lowest and highest tick.
    VoiceIndex index = index_of(demo);
    EXPECT_EQ(index.voice_packet_count, 6u);
    EXPECT_EQ(index.first_tick, 100u);
    EXPECT_EQ(index.last_tick, 200u);
    EXPECT_EQ(index.pulses_by_slot, (std::map<std::int32_t, std::vector<std::uint32_t>>{
                                        {2, {100, 200, 100}}, {3, {100}}}));
}

TEST(VoiceRule, MalformedAndUnresolvedStillWidenTheRange) {
    DemoWriter demo;
    demo.sync_tick(0);
    demo.packet(50, PacketBuilder().message(47, Data{}).bytes());            // unresolved
    demo.packet(60, PacketBuilder().message(47, Data{0x00}).bytes());        // malformed
    demo.packet(70, PacketBuilder().message(47, Data{0x0A, 0x05}).bytes());  // audio cut short
    demo.packet(80, PacketBuilder().message(46, voice({1, {}})).bytes());    // another kind
    // Kind 46 at tick 80 is not voice, so it widens neither the count nor the range. The three
    // kind-47 messages widen both, whether malformed or unresolved.
    VoiceIndex index = index_of(demo);
    EXPECT_EQ(index.voice_packet_count, 3u);
    EXPECT_EQ(index.malformed_packet_count, 2u);
    EXPECT_EQ(index.unresolved_packet_count, 1u);
    EXPECT_EQ(index.first_tick, 50u);
    EXPECT_EQ(index.last_tick, 70u);
    EXPECT_TRUE(index.pulses_by_slot.empty());
}

TEST(VoiceRule, AMalformedAudioBlockMakesTheMessageMalformed) {
    // entity 1 is fine, but the audio record's packet_offsets run is cut short.
    const Data bad_audio = ProtoWriter()
                               .message_field(1, ProtoWriter()
                                                     .raw_key(8, testing::WireType::LengthDelimited)
                                                     .raw_varint(2)
                                                     .raw_bytes(Data{0x80, 0x80}))
                               .int32_field(8, 1)
                               .bytes();
    DemoWriter demo;
    demo.sync_tick(0).packet(5, PacketBuilder().message(47, bad_audio).bytes());
    // Entity 1 alone would give slot 0 at tick 5; the broken audio makes the whole message
    // malformed, so no pulse is recorded.
    VoiceIndex index = index_of(demo);
    EXPECT_EQ(index.malformed_packet_count, 1u);
    EXPECT_TRUE(index.pulses_by_slot.empty());
}

TEST(VoiceRule, VoiceInThePrologueRecordsTheInitialTick) {
    DemoWriter demo;
    demo.packet(3, PacketBuilder().message(47, voice({1, {}})).bytes()).sync_tick(3);
    VoiceIndex index = index_of(demo);
    // A message read before the sync tick is stamped with the tick the run holds then, 4294967295
    // (the largest std::uint32_t), not with the command's 3.
    EXPECT_EQ(index.first_tick, 4294967295u);
    EXPECT_EQ(index.last_tick, 4294967295u);
    EXPECT_EQ(index.pulses_by_slot,
              (std::map<std::int32_t, std::vector<std::uint32_t>>{{0, {4294967295u}}}));
}

TEST(VoiceRule, OnlyTheAppliedFullPacketCounts) {
    const auto full = [](std::int32_t entity) {
        return ProtoWriter()
            .message_field(1, ProtoWriter())
            .message_field(2, ProtoWriter().bytes_field(
                                  3, PacketBuilder().message(47, voice({entity, {}})).bytes()))
            .bytes();
    };
    DemoWriter demo;
    demo.sync_tick(0);
    // Both FullPackets carry voice, from entities 1 and 2, but only the one at tick 10 is applied,
    // so only slot 0 at tick 10 appears.
    demo.command(testing::demo_kind::kFullPacket, 10, full(1));
    demo.command(testing::demo_kind::kFullPacket, 20, full(2));
    VoiceIndex index = index_of(demo);
    EXPECT_EQ(index.voice_packet_count, 1u);
    EXPECT_EQ(index.pulses_by_slot,
              (std::map<std::int32_t, std::vector<std::uint32_t>>{{0, {10}}}));
}

// Svc messages only, and of those voice data alone, so the other svc payloads are not
// copied for it.
TEST(VoiceRule, ReadsVoiceDataAlone) {
    VoiceObserver observer;
    EXPECT_EQ(observer.interests(), 4u);
    EXPECT_EQ(observer.svc_kinds(), trevane::svc_kind_bit(47));
}

// The observer keeps each slot's list at hand; a copy made mid-run goes on with lists of
// its own, and the original with its.
TEST(VoiceRule, ACopiedObserverKeepsItsOwnPulses) {
    // The observer is driven directly through one shared context; each hear sets ctx.tick first,
    // since that is the tick the pulse gets.
    trevane::Context ctx{trevane::proto::CDemoFileInfo{}};
    const auto hear = [&](VoiceObserver& o, std::uint32_t tick, std::int32_t entity) {
        ctx.tick = tick;
        const Data payload = voice({entity, {}});
        ASSERT_TRUE(o.on_svc_message(ctx, kVoiceDataKind, payload));
    };
    VoiceObserver original;
    hear(original, 10, 1);
    // Copied after the tick-10 pulse, so both observers start with slot 0 at 10. Later pulses go
    // only to the observer that heard them: the copy gets 20 and slot 1 at 21, the original gets
    // 30.
    VoiceObserver copy = original;
    hear(copy, 20, 1);
    hear(copy, 21, 2);
    hear(original, 30, 1);
    using Pulses = std::map<std::int32_t, std::vector<std::uint32_t>>;
    EXPECT_EQ(original.index().pulses_by_slot, (Pulses{{0, {10, 30}}}));
    EXPECT_EQ(copy.index().pulses_by_slot, (Pulses{{0, {10, 20}}, {1, {21}}}));
}

TEST(VoiceRule, DemoWithoutVoice) {
    DemoWriter demo;
    demo.sync_tick(0).packet(5,
                             PacketBuilder().message(4, ProtoWriter().int32_field(1, 5)).bytes());
    // The only message is of kind 4, so the index equals a default-constructed one.
    EXPECT_EQ(index_of(demo), VoiceIndex{});
}

TEST(IndexDemo, OpenFailureHasContext) {
    auto index = index_demo("/nonexistent/dir/x.dem");
    ASSERT_FALSE(index);
    // The cause line is the platform's own text for a missing path, so the expected report holds
    // on each system.
    EXPECT_EQ(index.error().report(),
              "Error: failed to open demo: /nonexistent/dir/x.dem\n\nCaused by:\n    " +
                  platform::os_error(testing::os::kNoSuchPath).text + "\n");
}

}  // namespace
}  // namespace plova
