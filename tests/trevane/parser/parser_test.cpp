// The run loop, the demo commands and the packet message loop, through demo files
// built by the demo writer and an observer that logs what it receives.

#include "parser/parser.hpp"

#include <gtest/gtest.h>

#include "trevane/parser/recording_observer.hpp"
#include "support/demo_writer.hpp"
#include "support/memory_file.hpp"

namespace trevane {
namespace {

using plova::testing::DemoWriter;
using plova::testing::MemoryFile;
using plova::testing::PacketBuilder;
using plova::testing::ProtoWriter;
using testing::Log;
using testing::RecordingObserver;
using Data = std::vector<std::uint8_t>;
namespace kind = plova::testing::demo_kind;

// Shorthand for a single interest bit. kTicks asks for both the tick-start and tick-end callbacks.
constexpr std::uint64_t bit(Interest i) { return interest_bit(i); }
constexpr std::uint64_t kTicks = bit(Interest::TickStart) | bit(Interest::TickEnd);

// Parser::create already reads the header and the file information, so container errors appear
// here rather than from run_to_end.
std::expected<Parser, ParserError> open(const Data& demo) {
    return Parser::create(std::make_unique<MemoryFile>(demo));
}

// A copy of the log and of the context fields the tests inspect, taken after the run ends.
struct Outcome {
    Log log;
    std::expected<void, ParserError> result;
    std::uint32_t tick = 0;
    std::uint32_t previous_tick = 0;
    std::uint32_t net_tick = 0;
    std::uint32_t game_build = 0;
    std::uint32_t class_id_bits = 0;
    std::uint32_t last_full_packet_tick = 0;
};

// Runs `demo` with one recording observer per mask, named a, b, ...
Outcome run(DemoWriter demo, std::vector<std::uint64_t> masks,
        std::optional<std::pair<std::string, ObserverFailure>> fail_first = std::nullopt) {
    // run takes the writer by value, so the file-information record is written only into this
    // copy. If opening fails, the default Outcome's result holds a value, so the failure is
    // reported by the EXPECT above rather than by result.
    auto parser = open(demo.file_info().bytes());
    EXPECT_TRUE(parser.has_value()) << (parser ? "" : parser.error().to_string());
    if (!parser) return {};
    auto log = std::make_shared<Log>();
    for (std::size_t i = 0; i < masks.size(); ++i) {
        // Observers are named 'a', 'b', and so on in registration order and share one log. The log
        // therefore shows which observer got each callback and in what order.
        RecordingObserver observer(std::string(1, static_cast<char>('a' + i)), masks[i], log);
        // Only the first observer can be made to fail, on the callback named by the pair's string.
        if (i == 0 && fail_first) observer.fail_on(fail_first->first, fail_first->second);
        parser->register_observer(std::move(observer));
    }
    Outcome out;
    out.result = parser->run_to_end();
    // The log is copied out so the outcome no longer depends on the parser or its observers.
    out.log = *log;
    const Context& c = parser->context();
    out.tick = c.tick;
    out.previous_tick = c.previous_tick;
    out.net_tick = c.net_tick;
    out.game_build = c.game_build;
    out.class_id_bits = c.classes.class_id_bits;
    out.last_full_packet_tick = c.last_full_packet_tick;
    return out;
}

// Wraps one message of the given kind in a packet body.
Data packet_of(std::uint32_t message_kind, const Data& payload) {
    return PacketBuilder().message(message_kind, payload).bytes();
}

// ---- the run loop and its tick callbacks -------------------------------------

TEST(RunLoop, TickCallbacksFollowTheCommandTicks) {
    // The two packets at tick 10 share one tick_start. Going from 12 down to 11 starts tick 11
    // without a tick_end for 12, and the run's end raises the final tick_end at 11, as the
    // expected log shows.
    DemoWriter demo;
    demo.sync_tick(0).packet(10, {}).packet(10, {}).packet(12, {}).packet(11, {});
    Outcome r = run(demo, {kTicks});
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.log, (Log{"a: tick_start @10/-1", "a: tick_end @10/10", "a: tick_start @12/10",
                          "a: tick_start @11/12", "a: tick_end @11/11"}));
}

TEST(RunLoop, FirstCommandAfterPrologueAtTickZero) {
    // The SyncTick's value does not become the tick. The first main-loop command's own tick, 0, is
    // the first tick started.
    DemoWriter demo;
    demo.sync_tick(5).packet(0, {});
    Outcome r = run(demo, {kTicks});
    EXPECT_EQ(r.log, (Log{"a: tick_start @0/-1", "a: tick_end @0/0"}));
}

TEST(RunLoop, DemoWithoutMainLoopRaisesOnlyTheFinalTickEnd) {
    for (bool with_sync : {false, true}) {
        // Both packets come before any SyncTick, so they arrive at -1 with no tick callbacks. In
        // either layout the run's end still raises exactly one tick_end.
        DemoWriter demo;
        demo.packet(3, {}).packet(9, {});
        if (with_sync) demo.sync_tick(9);
        // The file-information command comes last and ends the stream: in the
        // prologue when there is no SyncTick, else in the main loop.
        Outcome r = run(demo, {kTicks | bit(Interest::DemoCommand)});
        ASSERT_TRUE(r.result);
        Log expected{"a: demo_command 7 [2] @-1/-1", "a: demo_command 7 [2] @-1/-1"};
        if (with_sync) {
            expected.push_back("a: demo_command 3 [0] @-1/-1");
            expected.push_back("a: tick_start @9/-1");
            expected.push_back("a: demo_command 2 [2] @9/-1");
            expected.push_back("a: tick_end @9/-1");
        } else {
            expected.push_back("a: demo_command 2 [2] @-1/-1");
            expected.push_back("a: tick_end @-1/-1");
        }
        EXPECT_EQ(r.log, expected) << "with SyncTick: " << with_sync;
    }
}

TEST(RunLoop, StopDoesNotEndTheRun) {
    // The Stop is logged and then followed by the later commands at the same tick. The run ends
    // only at the file-information command that closes the stream.
    DemoWriter demo;
    demo.sync_tick(0).stop(4).command(1, 4, Data{7, 7}).command(19, 4, {});
    Outcome r = run(demo, {bit(Interest::Stop) | bit(Interest::DemoCommand)});
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.log, (Log{"a: demo_command 3 [0] @-1/-1", "a: stop @4/-1",
                          "a: demo_command 0 [0] @4/-1", "a: demo_command 1 [2] @4/4",
                          "a: demo_command 19 [0] @4/4", "a: demo_command 2 [2] @4/4"}));
}

TEST(RunLoop, NoObserverRunsToTheEnd) {
    // With no observers at all, every command is still processed. The final tick is the Stop's
    // tick, 2.
    DemoWriter demo;
    demo.sync_tick(0).packet(1, packet_of(47, {1, 2, 3})).stop(2);
    auto parser = open(demo.file_info().bytes());
    ASSERT_TRUE(parser);
    EXPECT_TRUE(parser->run_to_end());
    EXPECT_EQ(parser->context().tick, 2u);
}

TEST(RunLoop, ObserverErrorInTickEndLeavesTheTickAndStopsTheRun) {
    // The observer's message and causes come back as the run's error unchanged. The tick stays at
    // 10 and the log ends with that tick's end, so the packet at 12 is never started.
    DemoWriter demo;
    demo.sync_tick(0).packet(10, {}).packet(12, {});
    Outcome r = run(demo, {kTicks | bit(Interest::DemoCommand)},
                std::pair<std::string, ObserverFailure>{"tick_end", {"x", {"y"}}});
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().to_string(), "x");
    EXPECT_EQ(r.result.error().causes(), std::vector<std::string>{"y"});
    EXPECT_EQ(r.tick, 10u);
    EXPECT_EQ(r.log.back(), "a: tick_end @10/-1");
}

TEST(Dispatch, FirstErrorEndsTheWalkBeforeLaterObservers) {
    // Both observers ask for svc messages. The first one fails on it, so the second is never
    // called for that message.
    DemoWriter demo;
    demo.sync_tick(0).packet(1, packet_of(47, {1}));
    const std::uint64_t svc = bit(Interest::SvcMessage);
    Outcome r = run(demo, {svc, svc}, std::pair<std::string, ObserverFailure>{"svc", {"no", {}}});
    ASSERT_FALSE(r.result);
    ASSERT_NE(r.result.error().get_if<ParserError::ObserverError>(), nullptr);
    EXPECT_EQ(r.log, (Log{"a: svc 47 [1] @1/-1"}));
}

TEST(Dispatch, EachObserverGetsOnlyItsOwnGroups) {
    // The third observer's mask is 0, so it is never called. Each of the other two sees only its
    // own group, although both messages are in the run.
    DemoWriter demo;
    demo.sync_tick(0).packet(1, packet_of(47, {1})).stop(1);
    Outcome r = run(demo, {bit(Interest::SvcMessage), bit(Interest::Stop), 0});
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.log, (Log{"a: svc 47 [1] @1/-1", "b: stop @1/1"}));
}

// ---- FullPacket --------------------------------------------------------------

// A FullPacket record with an empty snapshot and a packet of one svc message.
Data full_packet_with_svc(std::uint32_t svc_kind) {
    // The svc payload is the single byte 9, so its log line shows size [1] while the record's own
    // size is measured separately.
    return ProtoWriter()
        .message_field(1, ProtoWriter())
        .message_field(2, ProtoWriter().bytes_field(3, packet_of(svc_kind, {9})))
        .bytes();
}

TEST(FullPacket, OnlyTheFirstInTheMainLoopIsApplied) {
    // The first FullPacket in the main loop has its svc message dispatched before its own
    // demo_command line. The second is only reported as a command and its svc 51 never reaches the
    // observer. last_full_packet_tick still moves to 9, so every FullPacket updates it, applied or
    // not.
    DemoWriter demo;
    demo.sync_tick(0);
    demo.command(kind::kFullPacket, 5, full_packet_with_svc(50));
    demo.command(kind::kFullPacket, 9, full_packet_with_svc(51));
    Outcome r = run(demo, {bit(Interest::SvcMessage) | bit(Interest::DemoCommand)});
    ASSERT_TRUE(r.result);
    // The expected size is taken from the same encoder call, so the line follows whatever length
    // the writer produces.
    const std::string size = " [" + std::to_string(full_packet_with_svc(50).size()) + "]";
    EXPECT_EQ(r.log, (Log{"a: demo_command 3 [0] @-1/-1", "a: svc 50 [1] @5/-1",
                          "a: demo_command 13" + size + " @5/-1",
                          "a: demo_command 13" + size + " @9/5", "a: demo_command 2 [2] @9/9"}));
    EXPECT_EQ(r.last_full_packet_tick, 9u);
}

TEST(FullPacket, OneInThePrologueDoesNotStopTheNext) {
    // A FullPacket applied in the prologue, at tick -1, does not count as the main loop's first.
    // The one at tick 9 is therefore still applied and its svc 51 delivered.
    DemoWriter demo;
    demo.command(kind::kFullPacket, 5, full_packet_with_svc(50)).sync_tick(0);
    demo.command(kind::kFullPacket, 9, full_packet_with_svc(51));
    Outcome r = run(demo, {bit(Interest::SvcMessage)});
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.log, (Log{"a: svc 50 [1] @-1/-1", "a: svc 51 [1] @9/-1"}));
}

TEST(FullPacket, AppliedWithoutPacketOrSnapshotIsAnInternalFault) {
    // One record has a snapshot but no packet, the other a packet but no snapshot. Applying either
    // throws InternalFault instead of returning an error.
    const Data no_packet = ProtoWriter().message_field(1, ProtoWriter()).bytes();
    const Data no_tables =
        ProtoWriter().message_field(2, ProtoWriter()).bytes();
    for (const Data& record : {no_packet, no_tables}) {
        DemoWriter demo;
        demo.sync_tick(0).command(kind::kFullPacket, 5, record);
        auto parser = open(demo.file_info().bytes());
        ASSERT_TRUE(parser);
        EXPECT_THROW((void)parser->run_to_end(), InternalFault);
    }
}

TEST(DemoCommands, UndecodablePacketStopsTheRunWithoutItsNotification) {
    // The decode error ends the run before this packet's demo_command notification, so only the
    // earlier command appears in the log.
    DemoWriter demo;
    demo.sync_tick(0).command(kind::kPacket, 1, Data{0x18, 0x01});
    Outcome r = run(demo, {bit(Interest::DemoCommand)});
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().to_string(),
              "failed to decode Protobuf message: CDemoPacket.data: invalid wire type: Varint "
              "(expected LengthDelimited)");
    EXPECT_EQ(r.log, (Log{"a: demo_command 3 [0] @-1/-1"}));
}

// ---- the packet message loop -------------------------------------------------

struct FamilyCase {
    // The message kind, the observer's interest mask, and the one log line it must produce.
    std::uint32_t kind;
    std::uint64_t mask;
    const char* expected;  // the log line, or "" for nothing
};

// Each case sends one message of the given kind, with payload 08 01 00, to a single observer. A
// line is expected only when the kind falls in a family that is delivered and the mask holds that
// family's bit. For example, kind 47 is logged with the svc bit and silent with every bit except
// svc.
TEST(MessageLoop, FamiliesAndTheirGates) {
    // Every message callback, and nothing that decodes more.
    const std::uint64_t all = bit(Interest::NetMessage) | bit(Interest::SvcMessage) |
                              bit(Interest::UserMessage) | bit(Interest::GameEvent) |
                              bit(Interest::GameUserMessage) | bit(Interest::Message450);
    const FamilyCase cases[] = {
        {47, bit(Interest::SvcMessage), "a: svc 47 [3] @1/-1"},
        {47, all & ~bit(Interest::SvcMessage), ""},
        {200, all, "a: user 200 [3] @1/-1"},
        {101, bit(Interest::UserMessage), "a: user 101 [3] @1/-1"},
        {102, all, ""},
        {201, all & ~bit(Interest::GameEvent), ""},
        {214, bit(Interest::GameEvent), "a: game_event_message 214 [3] @1/-1"},
        {301, bit(Interest::GameUserMessage), "a: game_user 301 [3] @1/-1"},
        {311, all, ""},
        {389, bit(Interest::GameUserMessage), "a: game_user 389 [3] @1/-1"},
        {450, bit(Interest::Message450), "a: message_450 450 [3] @1/-1"},
        {453, bit(Interest::Message450), "a: message_450 453 [3] @1/-1"},
        {0, bit(Interest::NetMessage), "a: net 0 [3] @1/-1"},
        {15, bit(Interest::NetMessage), "a: net 15 [3] @1/-1"},
        {2, all, ""},
        {10, all, ""},
        {73, all, ""},
        {77, bit(Interest::SvcMessage), "a: svc 77 [3] @1/-1"},
        {100, all, ""},
        {454, all, ""},
        {100000, all, ""},
    };
    for (const auto& c : cases) {
        DemoWriter demo;
        demo.sync_tick(0).packet(1, packet_of(c.kind, {0x08, 0x01, 0x00}));
        Outcome r = run(demo, {c.mask});
        Log expected;
        // Testing the first character means an empty expected string adds no line.
        if (*c.expected) expected.push_back(c.expected);
        // A payload of 08 01 00 does not decode as a game event; keep those kinds to
        // the gate, where the decoders are not reached.
        EXPECT_EQ(r.log, expected) << "kind " << c.kind;
    }
}

TEST(MessageLoop, KindAndPayloadReachTheObserver) {
    // One message of kind 47 written by hand: 6-bit group 0x1F, 4 more bits of 2,
    // size 3, three bytes.
    PacketBuilder packet;
    packet.bits().bits(0x1F, 6).bits(2, 4).varint32(3).bytes(Data{0xAA, 0xBB, 0xCC});
    // Stores the payload and then appends the kind as one byte, so a single vector comparison
    // checks both.
    struct Catch : Observer {
        std::shared_ptr<Data> seen;
        std::uint64_t interests() override { return 4; }
        ObserverResult on_svc_message(const Context&, std::uint32_t k, Bytes p) override {
            seen->assign(p.begin(), p.end());
            seen->push_back(static_cast<std::uint8_t>(k));
            return {};
        }
    };
    DemoWriter demo;
    demo.sync_tick(0).packet(1, packet.bytes());
    auto parser = open(demo.file_info().bytes());
    ASSERT_TRUE(parser);
    Catch observer;
    observer.seen = std::make_shared<Data>();
    // The shared pointer is kept before the observer is moved into the parser, so the bytes can be
    // read after the run.
    auto seen = observer.seen;
    parser->register_observer(std::move(observer));
    ASSERT_TRUE(parser->run_to_end());
    EXPECT_EQ(*seen, (Data{0xAA, 0xBB, 0xCC, 47}));
}

// An observer that names the svc kinds it reads gets those alone, in the same order
// among the callbacks of an observer that reads every kind; the parser's own handling
// (the net tick, server information) does not depend on it.
TEST(MessageLoop, SvcKindsAnObserverReads) {
    PacketBuilder packet;
    // The kind-4 message is not an svc message and reaches none of the three observers, yet it
    // still sets net_tick to 77.
    packet.message(55, Data{0x01, 0x02})
        .message(47, Data{0x40, 0x01})
        .message(62, Data{0x05})
        .message(4, ProtoWriter().int32_field(1, 77))
        .message(47, Data{});
    // For each message the observers are called in registration order. Observer b is called only
    // for the two kind-47 messages and c only for kind 62.
    DemoWriter demo;
    demo.sync_tick(0).packet(1, packet.bytes());
    auto parser = open(demo.file_info().bytes());
    ASSERT_TRUE(parser);
    auto log = std::make_shared<Log>();
    parser->register_observer(RecordingObserver("a", bit(Interest::SvcMessage), log));
    parser->register_observer(
        RecordingObserver("b", bit(Interest::SvcMessage), log).read_svc_kinds(svc_kind_bit(47)));
    // svc_kind_bit(3) is 0, as the next test shows, so c's set holds only kind 62.
    parser->register_observer(RecordingObserver("c", bit(Interest::SvcMessage), log)
                                  .read_svc_kinds(svc_kind_bit(62) | svc_kind_bit(3)));
    ASSERT_TRUE(parser->run_to_end());
    EXPECT_EQ(*log, (Log{"a: svc 55 [2] @1/-1", "a: svc 47 [2] @1/-1", "b: svc 47 [2] @1/-1",
                         "a: svc 62 [1] @1/-1", "c: svc 62 [1] @1/-1", "a: svc 47 [0] @1/-1",
                         "b: svc 47 [0] @1/-1"}));
    EXPECT_EQ(parser->context().net_tick, 77u);
}

TEST(MessageLoop, SvcKindBitsCoverTheSvcRangeOnly) {
    // Kind k in 40..77 maps to bit k - 40, for example 77 gives bit 37. Kinds outside that range
    // give 0, and kAllSvcKinds sets all 38 bits.
    EXPECT_EQ(svc_kind_bit(40), 1u);
    EXPECT_EQ(svc_kind_bit(77), std::uint64_t{1} << 37);
    EXPECT_EQ(svc_kind_bit(39), 0u);
    EXPECT_EQ(svc_kind_bit(78), 0u);
    EXPECT_EQ(kAllSvcKinds, (std::uint64_t{1} << 38) - 1);
}

TEST(MessageLoop, PayloadBeyondTheDataIsZerosAndTheReaderStays) {
    // Size 5 with 2 bytes left: five zero bytes are delivered, and the loop reads
    // the next header from the same place (the two bytes 0x2F 0x00: kind 47... ).
    PacketBuilder packet;
    packet.bits().bits(0x1F, 6).bits(2, 4).varint32(5).bytes(Data{0x00, 0x00});
    DemoWriter demo;
    demo.sync_tick(0).packet(1, packet.bytes());
    // Only the first line is pinned. The messages read afterwards from the two zero bytes are not
    // part of the check.
    Outcome r = run(demo, {bit(Interest::SvcMessage) | bit(Interest::NetMessage)});
    ASSERT_TRUE(r.result);
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.front(), "a: svc 47 [5] @1/-1");
}

TEST(MessageLoop, NetTickIsAlwaysHandled) {
    // Observers with mask 0 still get the net tick stored. The int32 -2 lands as 0xFFFFFFFE in the
    // unsigned field, and a message with no field 1 leaves it at 0.
    DemoWriter demo;
    demo.sync_tick(0).packet(1, packet_of(4, ProtoWriter().int32_field(1, -2).bytes()));
    Outcome r = run(demo, {0});
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.net_tick, 0xFFFFFFFEu);

    DemoWriter empty_tick;
    empty_tick.sync_tick(0).packet(1, packet_of(4, {}));
    EXPECT_EQ(run(empty_tick, {0}).net_tick, 0u);
}

TEST(ServerInfo, ClassIdWidth) {
    // Field 11 of the server-info message sets the class id width. A missing, zero or negative
    // value gives 0; otherwise the width is the bit length of the value. For example, 255 gives 8,
    // 256 gives 9, and 2147483647 gives 31.
    const std::pair<std::optional<std::int32_t>, std::uint32_t> cases[] = {
        {std::nullopt, 0}, {0, 0},    {-5, 0},    {1, 1},     {2, 2},          {3, 2},
        {255, 8},          {256, 9},  {1023, 10}, {1024, 11}, {2147483647, 31},
    };
    for (const auto& [max_classes, width] : cases) {
        ProtoWriter info;
        if (max_classes) info.int32_field(11, *max_classes);
        DemoWriter demo;
        demo.sync_tick(0).packet(1, packet_of(40, info.bytes()));
        EXPECT_EQ(run(demo, {0}).class_id_bits, width) << max_classes.value_or(-999);
    }
}

TEST(ServerInfo, GameBuildFromTheGameDirectory) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"/home/x/unknown9105/game", 9105},
        {"unknown12345/", 12345},
        {"unknown+12345/x", 12345},
        {"unknown4294967295/", 4294967295u},
        {"no build here/", 77},       // unchanged
        {"/x/unknown123", 77},         // no "/" after it: unchanged
    };
    // The first packet sets the build to 77, so cases that do not match show up as that value
    // unchanged. A match needs "unknown", an optional '+', digits, then '/'. The value 4294967295
    // still fits in the unsigned build.
    for (const auto& [dir, build] : cases) {
        DemoWriter demo;
        demo.sync_tick(0)
            .packet(1, packet_of(40, ProtoWriter().string_field(14, "unknown77/").bytes()))
            .packet(2, packet_of(40, ProtoWriter().string_field(14, dir).bytes()));
        EXPECT_EQ(run(demo, {0}).game_build, build) << dir;
    }
    // When "unknown" is followed by '/' or '+' but the digits are missing, interrupted by a
    // letter, negative, or beyond 32 bits, the run throws InternalFault rather than leaving the
    // build unchanged.
    for (const char* dir : {"unknown/", "unknown+/", "unknown12a45/", "unknown-1/",
                            "unknown4294967296/"}) {
        DemoWriter demo;
        demo.sync_tick(0).packet(1, packet_of(40, ProtoWriter().string_field(14, dir).bytes()));
        auto parser = open(demo.file_info().bytes());
        ASSERT_TRUE(parser);
        EXPECT_THROW((void)parser->run_to_end(), InternalFault) << dir;
    }
}

// ---- the container: header, file information, command frames -----------------

TEST(Container, HeaderAndFileInformationErrors) {
    // Returns "ok" when opening succeeds, otherwise the error text, so the header and
    // file-information failures compare as strings.
    const auto error_of = [](const Data& bytes) {
        auto p = open(bytes);
        return p ? std::string("ok") : p.error().to_string();
    };
    EXPECT_EQ(error_of({}), "Supports only Source 2 replays");
    EXPECT_EQ(error_of(plova::testing::bytes_of("PBDEMS1")), "Supports only Source 2 replays");
    // Seven bytes pass the signature check (the eighth reads as zero) and fail later.
    EXPECT_NE(error_of(plova::testing::bytes_of("PBDEMS2")), "Supports only Source 2 replays");

    // The offset points at the end of the file, where no file-information command exists.
    DemoWriter at_end;
    at_end.sync_tick(0).set_file_info_offset(static_cast<std::uint32_t>(at_end.offset()));
    EXPECT_EQ(error_of(at_end.bytes()), "Wrong CDemoFileInfo offset");

    DemoWriter bad_kind;
    bad_kind.command(84, 0, {});
    bad_kind.set_file_info_offset(16);
    EXPECT_EQ(error_of(bad_kind.bytes()), "unknown enumeration value 20");

    // A record holding the single byte 0x00 fails to decode as protobuf with tag value 0.
    DemoWriter bad_record;
    bad_record.file_info(Data{0x00});
    EXPECT_EQ(error_of(bad_record.bytes()),
              "failed to decode Protobuf message: invalid tag value: 0");

    // A compressed file-information frame with an empty body is rejected by the snappy decoder.
    DemoWriter empty_compressed;
    empty_compressed.frame_header(kind::kFileInfo | kind::kCompressedBit, 0, 0);
    empty_compressed.set_file_info_offset(16);
    EXPECT_EQ(error_of(empty_compressed.bytes()), "snappy: corrupt input (empty)");

    // A compressed file-information record opens, so compression is undone before decoding.
    EXPECT_TRUE(open(DemoWriter().file_info(plova::testing::file_info_record(5), true).bytes()));
}

TEST(Container, FirstReadFailureIsAnIoError) {
    // The very first read fails, so create returns the read error with the "IO error: " prefix.
    auto file = std::make_unique<MemoryFile>(DemoWriter().file_info().bytes());
    file->fail_first_read("Permission denied (os error 13)");
    auto p = Parser::create(std::move(file));
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().to_string(), "IO error: Permission denied (os error 13)");
}

TEST(Container, KindsAboveTheLimitInTheStream) {
    // Opening succeeds, and these kinds fail only when the stream reaches them. The enumeration
    // errors report the values as signed, so 0x80000000 shows as -2147483648.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {84, "unknown enumeration value 20"},
        {0x80000000u, "unknown enumeration value -2147483648"},
        {0xFFFFFFFFu, "unknown enumeration value -65"},
    };
    for (const auto& [raw, text] : cases) {
        DemoWriter demo;
        demo.sync_tick(0).frame_header(raw, 1, 0);
        Outcome r = run(demo, {0});
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error().to_string(), text);
    }
}

TEST(Container, CompressedAndTruncatedCommands) {
    DemoWriter demo;
    // A compressed command at the largest 32-bit tick reaches the observer with all 8 of its
    // bytes.
    demo.sync_tick(0).command(1, 4294967295u, Data{1, 2, 3, 4, 5, 6, 7, 8}, true);
    demo.file_info();
    // A last frame that claims more bytes than the file holds: zeros fill it, then
    // the stream ends.
    demo.frame_header(9, 7, 1000000).raw(Data{0xEE, 0xEE});
    auto parser = open(demo.bytes());
    ASSERT_TRUE(parser);
    // Logs kind, tick, payload size and the count of nonzero bytes. Zero fill therefore shows as a
    // size larger than the nonzero count: the last frame reports 1000000 bytes, of which only the
    // two 0xEE bytes are nonzero.
    struct Sizes : Observer {
        std::shared_ptr<Log> log;
        std::uint64_t interests() override { return 1; }
        ObserverResult on_demo_command(const Context& c, std::uint32_t k, Bytes p) override {
            std::size_t nonzero = 0;
            for (auto b : p) nonzero += b != 0;
            log->push_back(std::to_string(k) + " " + std::to_string(c.tick) + " " +
                           std::to_string(p.size()) + " " + std::to_string(nonzero));
            return {};
        }
    };
    Sizes observer;
    observer.log = std::make_shared<Log>();
    auto log = observer.log;
    parser->register_observer(std::move(observer));
    ASSERT_TRUE(parser->run_to_end());
    EXPECT_EQ(*log, (Log{"3 4294967295 0 0", "1 4294967295 8 8", "2 4294967295 2 1",
                         "9 7 1000000 2"}));
}

TEST(Container, ReadFailureInTheStreamIsAnIoError) {
    DemoWriter demo;
    // There are 80000 empty packets at ticks 0 to 79999, so the stream is far larger than the four
    // blocks read while opening.
    demo.file_info().sync_tick(0);
    for (int i = 0; i < 80000; ++i) demo.packet(static_cast<std::uint32_t>(i), {});
    auto file = std::make_unique<MemoryFile>(demo.bytes());
    // Opening reads four blocks (the start, the offset at byte 8, the file information
    // and the stream's start); the failure comes well inside the stream.
    file->fail_after(4 * 65536 + 150000, "Input/output error (os error 5)");
    auto parser = Parser::create(std::move(file));
    ASSERT_TRUE(parser);
    auto r = parser->run_to_end();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "IO error: Input/output error (os error 5)");
    // The commands read whole before the failure were delivered.
    EXPECT_GT(parser->context().tick, 1000u);
    EXPECT_LT(parser->context().tick, 79999u);
}

// Opening seeks to the offset at byte 8, to the file information and to the stream:
// whichever fails, the run fails with its error; later reads and seeks are not made.
TEST(Container, SeekFailureIsAnIoError) {
    const Data bytes = DemoWriter().sync_tick(0).stop(5).file_info().bytes();
    // Failing the first, second or third seek fails create, and seek_calls equals nth, so no seek
    // follows the failing one. Failing the fourth never fires, and the run reaches the Stop's tick
    // 5.
    for (std::size_t nth = 1; nth <= 4; ++nth) {
        MemoryFile file(bytes);
        file.fail_seeks("Illegal seek (os error 29)", nth);
        auto parser = Parser::create(file.lend());
        if (nth == 4) {
            ASSERT_TRUE(parser) << parser.error().to_string();
            EXPECT_TRUE(parser->run_to_end());
            EXPECT_EQ(parser->context().tick, 5u);
            continue;
        }
        ASSERT_FALSE(parser) << nth;
        EXPECT_EQ(parser.error().to_string(), "IO error: Illegal seek (os error 29)") << nth;
        EXPECT_EQ(file.seek_calls(), nth);
    }
}

// A read that fails after n bytes, anywhere from the signature to the end of the stream
// (in single bytes or whole blocks): the outcome is that error, never a wrong signature,
// a bad record or a shortened run. Given more than the whole run reads, it succeeds.
TEST(Container, ReadFailureAnywhereIsAnIoError) {
    DemoWriter demo;
    demo.sync_tick(0).packet(3, packet_of(4, ProtoWriter().int32_field(1, 3).bytes()));
    demo.stop(9).file_info();
    const Data bytes = demo.bytes();
    // max_read 1 forces single-byte reads; 0 leaves the file's default block reads.
    for (std::size_t max_read : {std::size_t{1}, std::size_t{0}}) {
        // Returns either "ok" or the error from opening or running, together with the byte count
        // the file delivered.
        const auto outcome = [&](std::uint64_t fail_after) {
            MemoryFile file(bytes);
            file.fail_after(fail_after, "Input/output error (os error 5)");
            if (max_read) file.max_read(max_read);
            auto parser = Parser::create(file.lend());
            if (!parser) return std::pair{parser.error().to_string(), file.delivered()};
            auto r = parser->run_to_end();
            return std::pair{r ? std::string("ok") : r.error().to_string(), file.delivered()};
        };
        // What a faultless run is delivered in all (the end of the file read once more
        // than it holds): a failure after any fewer bytes is met.
        const std::uint64_t total = outcome(1u << 30).second;
        ASSERT_EQ(outcome(1u << 30).first, "ok");
        ASSERT_GT(total, bytes.size());
        // A failure after every count from 1 up to total must surface as the IO error. At total +
        // 1 no read reaches the failure, and the run succeeds.
        for (std::uint64_t n = 1; n <= total; ++n) {
            EXPECT_EQ(outcome(n).first, "IO error: Input/output error (os error 5)")
                << n << " " << max_read;
        }
        EXPECT_EQ(outcome(total + 1).first, "ok") << max_read;
    }
}

}  // namespace
}  // namespace trevane
