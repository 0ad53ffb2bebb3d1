// Sizes and counts read from a demo never make a small file cost memory or time out of
// proportion to it: payloads that claim far more than the file holds read as zeros
// without those zeros being written, copied or walked one by one.
//
// Each case states its exact outcome; the peak resident memory of the test process is
// checked as well (a copy of the claimed gigabytes would show there). Every test runs
// in its own process (ctest), so the peak belongs to the case.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fault.hpp"
#include "parser/parser.hpp"
#include "support/demo_writer.hpp"
#include "support/memory_file.hpp"
#include "support/peak_memory.hpp"

namespace trevane {
namespace {

using plova::testing::BitWriter;
using plova::testing::DemoWriter;
using plova::testing::encode_varint;
using plova::testing::MemoryFile;
using plova::testing::peak_rss_mib;
using plova::testing::PacketBuilder;
using plova::testing::ProtoWriter;
using Data = std::vector<std::uint8_t>;
namespace kind = plova::testing::demo_kind;

// Far below the gigabytes the cases claim, far above what they need (the address
// sanitizer's shadow of a lazily zero 4 GiB block included).
constexpr long kPeakLimitMiB = 1536;

// Counts what it is handed; keeps nothing else, so any number of callbacks is cheap.
struct Counts {
    std::uint64_t net = 0;
    std::uint64_t svc = 0;
    std::uint64_t svc_bytes = 0;
    std::uint64_t demo_commands = 0;
};

class CountingObserver : public Observer {
public:
    CountingObserver(std::uint64_t mask, std::shared_ptr<Counts> counts)
        : mask_(mask), counts_(std::move(counts)) {}
    std::uint64_t interests() override { return mask_; }
    ObserverResult on_net_message(const Context&, std::uint32_t, Bytes) override {
        ++counts_->net;
        return {};
    }
    ObserverResult on_svc_message(const Context&, std::uint32_t, Bytes p) override {
        ++counts_->svc;
        counts_->svc_bytes += p.size();
        if (!p.empty() && (p.front() != 0 || p.back() != 0)) counts_->svc_bytes += 1'000'000'000'000;
        return {};
    }
    ObserverResult on_demo_command(const Context&, std::uint32_t, Bytes) override {
        ++counts_->demo_commands;
        return {};
    }

private:
    std::uint64_t mask_;
    std::shared_ptr<Counts> counts_;
};

struct Outcome {
    std::expected<void, ParserError> result;
    Counts counts;
};

Outcome run(const Data& demo, std::uint64_t mask) {
    auto parser = Parser::create(std::make_unique<MemoryFile>(demo));
    EXPECT_TRUE(parser.has_value()) << (parser ? "" : parser.error().to_string());
    if (!parser) return {std::unexpected(parser.error()), {}};
    auto counts = std::make_shared<Counts>();
    parser->register_observer(CountingObserver(mask, counts));
    Outcome out{parser->run_to_end(), {}};
    out.counts = *counts;
    return out;
}

std::string text(const std::expected<void, ParserError>& r) {
    return r ? "ok" : r.error().to_string();
}

constexpr std::uint64_t kSvc = interest_bit(Interest::SvcMessage);
constexpr std::uint64_t kNet = interest_bit(Interest::NetMessage);

// A demo whose last frame is a Packet claiming 4294967295 bytes, of which the file
// holds only `supplied`.
Data truncated_packet_frame(const Data& supplied, std::uint32_t raw_kind = kind::kPacket) {
    return DemoWriter()
        .sync_tick(0)
        .file_info()
        .frame_header(raw_kind, 7, 0xFFFFFFFFu)
        .raw(supplied)
        .bytes();
}

TEST(UntrustedSizes, PacketDataClaimingMostOfAHugeFrameIsNotCopied) {
    // CDemoPacket.data (key 1A) claims every byte of the 4294967295-byte payload after
    // its own key and length; the file holds one voice message of it and nothing more.
    const Data voice = ProtoWriter().int32_field(8, 3).bytes();
    Data supplied = {0x1A};
    const Data length = encode_varint(0xFFFFFFFFu - 1 - 5);
    supplied.insert(supplied.end(), length.begin(), length.end());
    const Data messages = PacketBuilder().message(47, voice).bytes();
    supplied.insert(supplied.end(), messages.begin(), messages.end());

    const Outcome r = run(truncated_packet_frame(supplied), kSvc);
    EXPECT_EQ(text(r.result), "ok");
    // The voice message, then only zeros: (kind 0, size 0) messages no one asked for.
    EXPECT_EQ(r.counts.svc, 1u);
    EXPECT_LT(peak_rss_mib(), kPeakLimitMiB);
}

TEST(UntrustedSizes, CompressedFrameCutShortIsAbandonedPastItsZeroBound) {
    // A compressed frame claiming 4294967295 bytes whose Snappy block states the
    // largest length and holds nothing more: the missing bytes are zeros, which would
    // decode as two billion one-byte literals of zero. Past 16 MiB of them the
    // recording is abandoned.
    const Data supplied = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
    EXPECT_THROW(run(truncated_packet_frame(supplied, kind::kPacket | kind::kCompressedBit), kSvc),
                 InternalFault);
    EXPECT_LT(peak_rss_mib(), kPeakLimitMiB);
}

TEST(UntrustedSizes, CompressedFrameCutShortWithinTheBoundDecodesItsZeros) {
    // The block states 6 bytes: "ab" as a literal, then the file ends; of the frame's
    // claimed 12 bytes the 8 missing ones decode as four one-byte zero literals.
    const Data supplied = {0x06, 0x04, 'a', 'b'};
    Data demo = DemoWriter().sync_tick(0).file_info().frame_header(1 | kind::kCompressedBit, 7, 12)
                    .raw(supplied).bytes();
    auto parser = Parser::create(std::make_unique<MemoryFile>(demo));
    ASSERT_TRUE(parser);
    struct Payload : Observer {
        std::shared_ptr<Data> seen;
        std::uint64_t interests() override { return interest_bit(Interest::DemoCommand); }
        ObserverResult on_demo_command(const Context&, std::uint32_t k, Bytes p) override {
            if (k == 1) seen->assign(p.begin(), p.end());
            return {};
        }
    } observer;
    observer.seen = std::make_shared<Data>();
    auto seen = observer.seen;
    parser->register_observer(std::move(observer));
    ASSERT_TRUE(parser->run_to_end());
    EXPECT_EQ(*seen, (Data{'a', 'b', 0, 0, 0, 0}));
}

TEST(UntrustedSizes, ManyOversizedVoiceMessagesShareOneZeroPayload) {
    // 4000 kind-47 messages each claiming 16 MiB, more than the packet holds: each is a
    // payload of 16 MiB of zeros, which fails to decode at its first byte.
    PacketBuilder packet;
    for (int i = 0; i < 4000; ++i) {
        packet.bits().ubitvar(47).varint32(16u << 20);
    }
    const Data demo = DemoWriter().sync_tick(0).packet(5, packet.bytes()).file_info().bytes();
    const Outcome r = run(demo, kSvc);
    EXPECT_EQ(text(r.result), "ok");
    EXPECT_EQ(r.counts.svc, 4000u);
    EXPECT_EQ(r.counts.svc_bytes, std::uint64_t{4000} * (16u << 20));
    EXPECT_LT(peak_rss_mib(), kPeakLimitMiB);
}

// The zeros of a packet cut short by the end of the file act exactly as the same zeros
// written out in the file would: the same messages reach the same observers.
struct CutCase {
    const char* name;
    std::uint64_t mask;
    Data messages;          // the packet data the file holds
    std::uint32_t missing;  // zero bytes of the data the file does not hold
};

class CutPacket : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutPacket, ActsAsItsZerosWrittenOut) {
    const CutCase& c = GetParam();
    const std::uint32_t data_size = static_cast<std::uint32_t>(c.messages.size()) + c.missing;
    Data record = {0x1A};
    const Data length = encode_varint(data_size);
    record.insert(record.end(), length.begin(), length.end());
    record.insert(record.end(), c.messages.begin(), c.messages.end());
    const auto frame_size = static_cast<std::uint32_t>(record.size()) + c.missing;

    Data whole = record;
    whole.resize(frame_size, 0);
    const Outcome written = run(DemoWriter().sync_tick(0).file_info().command(kind::kPacket, 7, whole).bytes(),
                                c.mask);
    const Outcome cut = run(DemoWriter().sync_tick(0).file_info().frame_header(kind::kPacket, 7, frame_size)
                                .raw(record).bytes(),
                            c.mask);
    EXPECT_EQ(text(cut.result), text(written.result));
    EXPECT_EQ(cut.counts.net, written.counts.net);
    EXPECT_EQ(cut.counts.svc, written.counts.svc);
    EXPECT_EQ(cut.counts.svc_bytes, written.counts.svc_bytes);
}

Data voice_then(std::uint32_t claimed_size) {
    PacketBuilder p;
    p.message(47, ProtoWriter().int32_field(8, 3).bytes());
    p.bits().ubitvar(47).varint32(claimed_size);
    return p.bytes();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutPacket,
    ::testing::Values(
        CutCase{"NetObserverHearsEveryZeroMessage", kNet | kSvc, voice_then(0), 1000},
        CutCase{"SvcObserverHearsNone", kSvc, voice_then(0), 1000},
        CutCase{"OneZeroByte", kNet, voice_then(0), 1},
        CutCase{"TwoZeroBytes", kNet, voice_then(0), 2},
        CutCase{"PayloadReachingIntoTheZeros", kNet | kSvc, voice_then(40), 1000},
        CutCase{"PayloadWhollyInTheZeros", kNet | kSvc, voice_then(900), 1000},
        CutCase{"PayloadBeyondTheData", kNet | kSvc, voice_then(5000), 1000},
        CutCase{"NoMessagesAtAll", kNet, {}, 77}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UntrustedSizes, ZeroMessagesPastTheBoundAreAbandonedForNetObservers) {
    // 4 GiB of packet data the file does not hold: two billion zero messages for an
    // observer of net messages.
    Data supplied = {0x1A};
    const Data length = encode_varint(0xFFFFFFFFu - 1 - 5);
    supplied.insert(supplied.end(), length.begin(), length.end());
    EXPECT_THROW(run(truncated_packet_frame(supplied), kNet), InternalFault);
}

TEST(UntrustedSizes, MessageReachingFarIntoTheZerosIsAbandoned) {
    // A voice message whose payload starts in the file and claims 1 GiB of the zeros.
    Data supplied = {0x1A};
    const Data length = encode_varint(0xFFFFFFFFu - 1 - 5);
    supplied.insert(supplied.end(), length.begin(), length.end());
    PacketBuilder p;
    p.bits().ubitvar(47).varint32(1u << 30).bytes(ProtoWriter().int32_field(8, 3).bytes());
    const Data messages = p.bytes();
    supplied.insert(supplied.end(), messages.begin(), messages.end());
    EXPECT_THROW(run(truncated_packet_frame(supplied), kSvc), InternalFault);
}

TEST(UntrustedSizes, RecordValuesReachingFarIntoTheZerosAreAbandoned) {
    // The file information (kind 2) claims 4 GiB: a packed run of round_start_ticks
    // would append a value per zero byte, a player name would copy gigabytes.
    const auto cut_file_info = [](Data record_start) {
        DemoWriter demo;
        demo.set_file_info_offset(static_cast<std::uint32_t>(demo.offset()));
        demo.frame_header(kind::kFileInfo, 0, 0xFFFFFFFFu).raw(record_start);
        return demo.bytes();
    };
    // CDemoFileInfo.game_info (22) > CGameInfo.cs (2A) > CCsGameInfo.round_start_ticks (0A).
    Data packed = {0x22, 0xF0, 0xFF, 0xFF, 0xFF, 0x0F, 0x2A, 0xE0, 0xFF, 0xFF, 0xFF, 0x0F,
                   0x0A, 0xD0, 0xFF, 0xFF, 0xFF, 0x0F};
    EXPECT_THROW((void)Parser::create(std::make_unique<MemoryFile>(cut_file_info(packed))),
                 InternalFault);
    // CGameInfo.dota (22) > CDotaGameInfo.player_info (22) > CPlayerInfo.player_name (12).
    Data name = {0x22, 0xF0, 0xFF, 0xFF, 0xFF, 0x0F, 0x22, 0xE0, 0xFF, 0xFF, 0xFF, 0x0F,
                 0x22, 0xD0, 0xFF, 0xFF, 0xFF, 0x0F, 0x12, 0xC0, 0xFF, 0xFF, 0xFF, 0x0F};
    EXPECT_THROW((void)Parser::create(std::make_unique<MemoryFile>(cut_file_info(name))),
                 InternalFault);
    EXPECT_LT(peak_rss_mib(), kPeakLimitMiB);
}

TEST(UntrustedSizes, CommandRecordsReachingFarIntoTheZerosAreAbandoned) {
    // Commands claiming 4 GiB whose record starts a value that claims most of it.
    struct Case {
        const char* name;
        std::uint32_t kind;
        Data record_start;
    };
    const Case cases[] = {
        // CDemoClassInfo.classes (0A) > ClassT.network_name (12): a class name.
        {"class name", kind::kClassInfo, {0x0A, 0xF0, 0xFF, 0xFF, 0xFF, 0x0F, 0x12, 0xE0, 0xFF, 0xFF, 0xFF, 0x0F}},
        // CDemoSendTables.data (0A).
        {"serializer data", kind::kSendTables, {0x0A, 0xF0, 0xFF, 0xFF, 0xFF, 0x0F}},
        // CDemoStringTables.tables (0A) > TableT.items (12) > ItemsT.data (12).
        {"snapshot value", kind::kStringTables,
         {0x0A, 0xF0, 0xFF, 0xFF, 0xFF, 0x0F, 0x12, 0xE0, 0xFF, 0xFF, 0xFF, 0x0F, 0x12, 0xD0, 0xFF,
          0xFF, 0xFF, 0x0F}},
        // CDemoFullPacket.string_table (0A) > tables (0A) > table_name (0A).
        {"full packet table name", kind::kFullPacket,
         {0x0A, 0xF0, 0xFF, 0xFF, 0xFF, 0x0F, 0x0A, 0xE0, 0xFF, 0xFF, 0xFF, 0x0F, 0x0A, 0xD0, 0xFF,
          0xFF, 0xFF, 0x0F}},
    };
    for (const Case& c : cases) {
        const Data demo = DemoWriter().file_info().frame_header(c.kind, 0, 0xFFFFFFFFu).raw(c.record_start).bytes();
        EXPECT_THROW(run(demo, 0), InternalFault) << c.name;
    }
    EXPECT_LT(peak_rss_mib(), kPeakLimitMiB);
}

}  // namespace
}  // namespace trevane
