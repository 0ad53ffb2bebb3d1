/*
 * Tests the Protobuf decoder by writing wire bytes by hand with small helpers and checking what
 * decode<R> returns. A check compares either the display text of the error or the decoded record.
 * One table of cases pins the error text and field context for each decoding rule. Other tests pin
 * decoded values: the last occurrence wins, repeated records merge, int32 keeps its low bits, and
 * zigzag decoding applies. The remaining tests cover the recursion budget through nested records,
 * and check on thousands of random inputs that borrowed and copied byte fields agree.
 */
#include "proto/decoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "proto/records.hpp"
#include "trevane/proto/all_kinds.hpp"

namespace trevane::proto {
namespace {

using Buf = std::vector<std::uint8_t>;

// a is taken by value, so both operands stay unchanged and chains such as key + varint + body read
// left to right.
Buf operator+(Buf a, const Buf& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Low seven bits come first, and every byte but the last has its high bit set. For example, 300
// gives 0xAC 0x02, and 2^64 − 1 takes ten bytes. No length cap is applied, so tests can build
// over-long encodings.
Buf varint(std::uint64_t v) {
    Buf out;
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// The key is number × 8 + wire. For example, key(1, 1) is 9, and key(999, 0) is 7992, a two-byte
// varint. wire is not masked, so a value above 7 would spill into the number.
Buf key(std::uint32_t number, unsigned wire) {
    return varint((static_cast<std::uint64_t>(number) << 3) | wire);
}

// A length-delimited field.
Buf delimited(std::uint32_t number, const Buf& body) {
    // An empty body gives the key followed by a single zero length byte.
    return key(number, 2) + varint(body.size()) + body;
}

// The string's bytes are copied without any UTF-8 check, so malformed sequences can be fed to the
// decoder.
Buf text(std::uint32_t number, std::string_view s) {
    return delimited(number, Buf(s.begin(), s.end()));
}

// times of zero or less gives an empty buffer. Each pass copies the whole buffer, which is cheap
// at the sizes used here (at most 101 bytes).
Buf repeat(const Buf& b, int times) {
    Buf out;
    for (int i = 0; i < times; ++i) out = out + b;
    return out;
}

// `depth` unknown groups of field 6, one inside the other, around `core`.
Buf nested_groups(int depth, const Buf& core = {}) {
    // Opens come first and closes follow, so depth 2 around an empty core is 0x33 0x33 0x34 0x34.
    return repeat({0x33}, depth) + core + repeat({0x34}, depth);
}

// Reduces any record type's result to one string, so a single table can mix cases for different
// types.
template <class R>
std::string outcome(const Buf& bytes) {
    auto result = decode<R>(bytes);
    return result ? "ok" : result.error().to_string();
}

struct Case {
    const char* name;
    // run is one instantiation of outcome, and it picks the record type the case decodes.
    std::string (*run)(const Buf&);
    Buf bytes;
    std::string expected;  // "ok" or the display text of the error
};

// Every error text in the table starts with this prefix. Field contexts follow, innermost first,
// and then the description.
const std::string kPrefix = "failed to decode Protobuf message: ";

TEST(ProtoDecoder, OutcomesOfTheDecodingRules) {
    // Nine 0xFF bytes and then 0x01 carry 64 one-bits: the ten-byte varint of 2^64 − 1, which is
    // how an int32 −1 is encoded.
    const Buf ten_byte_minus_one = Buf(9, 0xFF) + Buf{0x01};
    // Field 1 with wire type 1 (key byte 9) and eight zero bytes. This puts a 64-bit value where
    // CCsGameInfo's field 1, round_start_ticks, expects a varint.
    const Buf cs_with_fixed64 = key(1, 1) + Buf(8, 0);
    // In "largest key", varint 0xFFFFFFF8 is field 536870911 with wire type 0, and the 0x00 after
    // it is its value. One step higher, 2^32, is rejected as a key. The nested-context cases
    // expect the innermost record and field first, then each enclosing one. A failure while
    // skipping an unknown field names only the known field around it.
    const Case cases[] = {
        {"empty input", outcome<CDemoFileInfo>, {}, "ok"},
        {"single zero byte", outcome<CDemoPacket>, {0x00}, kPrefix + "invalid tag value: 0"},
        {"unknown varint skipped", outcome<CDemoPacket>, {0x30, 0x85, 0x01}, "ok"},
        {"unknown group skipped", outcome<CDemoPacket>, nested_groups(1, {0x08, 0x01}), "ok"},
        {"lone end group", outcome<CDemoPacket>, {0x34}, kPrefix + "unexpected end group tag"},
        {"end group of another field",
         outcome<CDemoPacket>,
         {0x33, 0x3C},
         kPrefix + "unexpected end group tag"},
        {"group never closed",
         outcome<CDemoPacket>,
         {0x33, 0x08, 0x01},
         kPrefix + "invalid varint"},
        {"wire type 6", outcome<CDemoPacket>, {0x36}, kPrefix + "invalid wire type value: 6"},
        {"wire type 7", outcome<CDemoPacket>, {0x0F}, kPrefix + "invalid wire type value: 7"},
        {"wire type checked before tag",
         outcome<CDemoPacket>,
         {0x06},
         kPrefix + "invalid wire type value: 6"},
        {"key above 32 bits", outcome<CDemoPacket>, varint(1ull << 32),
         kPrefix + "invalid key value: 4294967296"},
        {"largest key", outcome<CDemoPacket>, varint(0xFFFFFFF8u) + Buf{0x00}, "ok"},
        {"key cut short", outcome<CDemoPacket>, {0x80}, kPrefix + "invalid varint"},
        {"length beyond data",
         outcome<CDemoPacket>,
         {0x1A, 0x05, 0x41, 0x42},
         kPrefix + "CDemoPacket.data: buffer underflow"},
        {"bytes field as varint",
         outcome<CDemoPacket>,
         {0x18, 0x01},
         kPrefix + "CDemoPacket.data: invalid wire type: Varint (expected LengthDelimited)"},
        {"bytes field as end group",
         outcome<CDemoPacket>,
         {0x1C},
         kPrefix + "CDemoPacket.data: invalid wire type: EndGroup (expected LengthDelimited)"},
        {"length cut short",
         outcome<CDemoPacket>,
         {0x1A},
         kPrefix + "CDemoPacket.data: invalid varint"},
        {"unknown length beyond data",
         outcome<CDemoPacket>,
         {0x32, 0x02, 0x41},
         kPrefix + "buffer underflow"},
        {"unknown fixed64 short",
         outcome<CDemoPacket>,
         {0x31, 0, 0, 0, 0, 0, 0, 0},
         kPrefix + "buffer underflow"},
        {"unknown fixed64", outcome<CDemoPacket>, {0x31, 0, 0, 0, 0, 0, 0, 0, 0}, "ok"},
        {"unknown fixed32 short",
         outcome<CDemoPacket>,
         {0x35, 0, 0, 0},
         kPrefix + "buffer underflow"},
        {"unknown fixed32", outcome<CDemoPacket>, {0x35, 0, 0, 0, 0}, "ok"},
        {"unknown varint with tenth byte 2", outcome<CDemoPacket>,
         Buf{0x30} + Buf(9, 0xFF) + Buf{0x02}, kPrefix + "invalid varint"},
        {"nested context, innermost first", outcome<CDemoFileInfo>,
         delimited(4, delimited(5, cs_with_fixed64)),
         kPrefix + "CCsGameInfo.round_start_ticks: CGameInfo.cs: CDemoFileInfo.game_info: invalid "
                   "wire type: SixtyFourBit (expected Varint)"},
        {"int32 as 10-byte -1", outcome<CDemoFileInfo>, Buf{0x10} + ten_byte_minus_one, "ok"},
        {"tenth varint byte 2", outcome<CDemoFileInfo>, Buf{0x10} + Buf(9, 0xFF) + Buf{0x02},
         kPrefix + "CDemoFileInfo.playback_ticks: invalid varint"},
        {"float cut short",
         outcome<CDemoFileInfo>,
         {0x0D, 0x00, 0x00},
         kPrefix + "CDemoFileInfo.playback_time: buffer underflow"},
        {"float as varint",
         outcome<CDemoFileInfo>,
         {0x08, 0x00},
         kPrefix + "CDemoFileInfo.playback_time: invalid wire type: Varint (expected "
                   "ThirtyTwoBit)"},
        {"fixed64 as varint",
         outcome<CSvcMsgVoiceData>,
         {0x20, 0x00},
         kPrefix + "CSvcMsgVoiceData.xuid: invalid wire type: Varint (expected SixtyFourBit)"},
        {"nested record as varint",
         outcome<CDemoFileInfo>,
         {0x20, 0x00},
         kPrefix + "CDemoFileInfo.game_info: invalid wire type: Varint (expected "
                   "LengthDelimited)"},
        {"nested length beyond data",
         outcome<CDemoFileInfo>,
         {0x22, 0x05, 0x00},
         kPrefix + "CDemoFileInfo.game_info: buffer underflow"},
        {"skip failure gets the enclosing field only", outcome<CDemoFileInfo>, delimited(4, {0x34}),
         kPrefix + "CDemoFileInfo.game_info: unexpected end group tag"},
        {"packed run ends exactly", outcome<CCsGameInfo>, {0x0A, 0x02, 0x01, 0x02}, "ok"},
        {"packed run overflows its length",
         outcome<CCsGameInfo>,
         {0x0A, 0x02, 0x80, 0x80, 0x01},
         kPrefix + "CCsGameInfo.round_start_ticks: delimited length exceeded"},
        {"packed run beyond data",
         outcome<CCsGameInfo>,
         {0x0A, 0x03, 0x01},
         kPrefix + "CCsGameInfo.round_start_ticks: buffer underflow"},
        {"repeated int32 as fixed32",
         outcome<CCsGameInfo>,
         {0x0D, 0, 0, 0, 0},
         kPrefix + "CCsGameInfo.round_start_ticks: invalid wire type: ThirtyTwoBit (expected "
                   "Varint)"},
        {"field runs past its record's length",
         outcome<CDemoFullPacket>,
         {0x12, 0x02, 0x1A, 0x01, 0x41},
         kPrefix + "CDemoFullPacket.packet: delimited length exceeded"},
        {"field runs past the data",
         outcome<CDemoFullPacket>,
         {0x12, 0x02, 0x1A, 0x05, 0x41},
         kPrefix + "CDemoPacket.data: CDemoFullPacket.packet: buffer underflow"},
        {"invalid UTF-8 in a row key", outcome<CDemoStringTables>,
         delimited(1, delimited(2, text(1, "\xC3\x28"))),
         kPrefix + "ItemsT.str: TableT.items: CDemoStringTables.tables: invalid string value: "
                   "data is not UTF-8 encoded"},
        {"invalid UTF-8 in a descriptor key", outcome<CSvcMsgGameEventList>,
         delimited(1, delimited(3, text(2, "\xFF"))),
         kPrefix + "KeyT.name: DescriptorT.keys: CSvcMsgGameEventList.descriptors: invalid "
                   "string value: data is not UTF-8 encoded"},
        {"key type of a descriptor", outcome<CSvcMsgGameEventList>,
         delimited(1, delimited(3, text(1, "x"))),
         kPrefix + "KeyT.r#type: DescriptorT.keys: CSvcMsgGameEventList.descriptors: invalid "
                   "wire type: LengthDelimited (expected Varint)"},
        {"key type of an event", outcome<CSvcMsgGameEvent>, delimited(3, {0x0D, 0, 0, 0, 0}),
         kPrefix + "KeyT.r#type: CSvcMsgGameEvent.keys: invalid wire type: ThirtyTwoBit "
                   "(expected Varint)"},
        {"unused event name must be UTF-8", outcome<CSvcMsgGameEvent>, text(1, "\xED\xA0\x80"),
         kPrefix + "CSvcMsgGameEvent.event_name: invalid string value: data is not UTF-8 "
                   "encoded"},
        {"voice audio damage", outcome<CSvcMsgVoiceData>, delimited(1, {0x45, 0x00}),
         kPrefix + "CMsgVoiceAudio.packet_offsets: CSvcMsgVoiceData.audio: invalid wire type: "
                   "ThirtyTwoBit (expected Varint)"},
        {"field number beyond the direct index", outcome<CSvcMsgPacketEntities>,
         key(999, 0) + Buf{0x00},
         kPrefix + "CSvcMsgPacketEntities.dev_padding: invalid wire type: Varint (expected "
                   "LengthDelimited)"},
        // A top-level decode has a budget of 100; each group level inside a skipped field
        // spends one, and a field met with nothing left fails.
        {"100 nested groups", outcome<CDemoPacket>, nested_groups(100), "ok"},
        {"101 nested groups", outcome<CDemoPacket>, nested_groups(101),
         kPrefix + "recursion limit reached"},
        {"field inside the 100th group", outcome<CDemoPacket>, nested_groups(100, {0x08, 0x01}),
         kPrefix + "recursion limit reached"},
        {"99 nested groups in a nested record", outcome<CDemoFileInfo>,
         delimited(4, nested_groups(99)), "ok"},
        {"100 nested groups in a nested record", outcome<CDemoFileInfo>,
         delimited(4, nested_groups(100)),
         kPrefix + "CDemoFileInfo.game_info: recursion limit reached"},
    };
    // EXPECT_EQ does not stop the loop, so every case runs, and a mismatch names its case through
    // the streamed name.
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(c.bytes), c.expected) << c.name;
    }
}

// Checks the values that decoding produces, where the first test checked only success or error
// text.
TEST(ProtoDecoder, ValuesOfTheDecodingRules) {
    // packet.data views b and none, so these buffers have to outlive the comparisons that use
    // packet.
    const Buf b = {'B'};
    const Buf none;
    CDemoPacket packet;
    packet.data = ByteView(b);
    // Field 3 occurs twice, and the expected record holds only the second value, "B".
    EXPECT_EQ(decode<CDemoPacket>(text(3, "A") + text(3, "B")), packet) << "last wins";
    // The nested groups hold a field 3 with "X". The expected record still holds "B", so group
    // contents must be skipped rather than read as fields.
    EXPECT_EQ(decode<CDemoPacket>(Buf{0x30, 0x05} + nested_groups(2, text(3, "X")) + text(3, "B")),
              packet)
        << "unknown fields and the contents of skipped groups are not read";
    packet.data = ByteView(none);
    EXPECT_EQ(decode<CDemoPacket>(text(3, "A") + text(3, "")), packet)
        << "an empty occurrence is present and replaces";

    CDemoFileInfo info;
    info.playback_ticks = -1;
    // The ten-byte encoding of 2^64 − 1 yields −1 in the int32 field.
    EXPECT_EQ(decode<CDemoFileInfo>(Buf{0x10} + Buf(9, 0xFF) + Buf{0x01}), info);
    info.playback_ticks = 5;
    // (1 << 32) + 5 is a five-byte varint. Dropping bit 32 leaves 5.
    EXPECT_EQ(decode<CDemoFileInfo>(Buf{0x10} + varint((1ull << 32) + 5)), info)
        << "int32 takes the low 32 bits";

    // The second game_info merges into the first: its scalars replace, its lists grow.
    info = {};
    info.game_info.emplace().cs.emplace().round_start_ticks = {1, 2, 3};
    info.game_info->dota.emplace().match_id = 9;
    // The first game_info holds tick 1 as a single value and match id 7. The second holds a packed
    // run of 2 and 3 and match id 9. The expected merge is ticks {1, 2, 3} with match id 9.
    const Buf first = delimited(4, delimited(5, {0x08, 0x01}) + delimited(4, {0x08, 0x07}));
    const Buf second =
        delimited(4, delimited(5, {0x0A, 0x02, 0x02, 0x03}) + delimited(4, {0x08, 0x09}));
    EXPECT_EQ(decode<CDemoFileInfo>(first + second), info);

    CSvcMsgPacketEntities entities;
    entities.last_cmd_number_recv_delta = -2;
    entities.cmd_recv_status = {0, -1, 1, -2147483647 - 1, 7};
    // Zigzag maps 3 to −2, 1 to −1, 2 to 1, 14 to 7 and 4294967295 to −2147483648. Field 22
    // arrives as an unpacked 0, then the packed run, then an unpacked 14, and the list keeps that
    // order.
    EXPECT_EQ(
        decode<CSvcMsgPacketEntities>(key(17, 0) + varint(3) + key(22, 0) + varint(0) +
                                      delimited(22, {0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}) +
                                      key(22, 0) + varint(14)),
        entities)
        << "sint32 zigzag, packed and unpacked runs together";
}

// Nested records spend the budget too: a record at depth 100 may hold scalars but no
// nested record.
TEST(ProtoDecoder, RecursionLimitThroughNestedRecords) {
    using test_only::AllKinds;
    // chain(n) nests n records through field 20, with i32 = 1 only in the innermost. chain(1) is
    // just the scalar.
    auto chain = [](int records) {
        Buf bytes = {0x08, 0x01};
        for (int i = 1; i < records; ++i) bytes = delimited(20, bytes);
        return bytes;
    };
    // chain(101) puts the innermost record at depth 100, holding only a scalar, which is still
    // within budget.
    auto deep = decode<AllKinds>(chain(101));
    ASSERT_TRUE(deep.has_value());
    const AllKinds* at = &*deep;
    // Walking 100 single-child levels reaches that innermost record.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(at->children.size(), 1u);
        at = &at->children[0];
    }
    EXPECT_EQ(at->i32, 1);

    // One more level asks the depth-100 record to hold a nested record, which the budget forbids.
    auto too_deep = decode<AllKinds>(chain(102));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().description, "recursion limit reached");
    // The record at depth 100 and the 100 records around it.
    ASSERT_EQ(too_deep.error().stack.size(), 101u);
    // Every entry names AllKinds through its record_name and the children field through its table
    // entry.
    for (const auto& [record, field] : too_deep.error().stack) {
        EXPECT_EQ(record, "AllKinds");
        EXPECT_EQ(field, "children");
    }
}

// Twins that differ only in how bytes are held: borrowed views and copies must decode
// the same inputs to the same content and fail on the same inputs with the same text.
struct ViewTwin {
    std::optional<ByteView> one;
    std::vector<ByteView> many;
    std::optional<std::int32_t> number;

    // Both twins share the record name "Twin", so error texts, which include record names, can be
    // compared exactly.
    static constexpr std::string_view record_name = "Twin";
    static constexpr auto field_table() {
        // Fields 3 and 4 are byte fields and 5 is an int32. The random inputs also use number 6,
        // which neither twin declares, so both must skip it the same way.
        return std::tuple{field<Kind::BytesView, &ViewTwin::one>(3, "one"),
                          field<Kind::BytesView, &ViewTwin::many>(4, "many"),
                          field<Kind::Int32, &ViewTwin::number>(5, "number")};
    }
};

struct CopyTwin {
    std::optional<Bytes> one;
    std::vector<Bytes> many;
    std::optional<std::int32_t> number;

    static constexpr std::string_view record_name = "Twin";
    static constexpr auto field_table() {
        return std::tuple{field<Kind::Bytes, &CopyTwin::one>(3, "one"),
                          field<Kind::Bytes, &CopyTwin::many>(4, "many"),
                          field<Kind::Int32, &CopyTwin::number>(5, "number")};
    }
};

TEST(ProtoDecoder, BorrowedBytesDecodeAsCopiedBytesDo) {
    // The fixed seed makes every run build the same 5000 inputs, so a failing case number can be
    // replayed.
    std::mt19937 rng(3);
    for (int i = 0; i < 5000; ++i) {
        Buf bytes;
        // Each input has 0 to 4 fields, and each length-delimited body has 0 to 39 random bytes.
        for (int f = 0, n = static_cast<int>(rng() % 5); f < n; ++f) {
            Buf body(rng() % 40);
            for (auto& b : body) b = static_cast<std::uint8_t>(rng());
            const std::uint32_t number = 3 + rng() % 4;
            // Number 5 gets a varint from 0 to 299 to match its int32 kind. Every other number
            // gets a length-delimited body, so intact inputs stay well formed.
            bytes =
                bytes + (number == 5 ? key(5, 0) + varint(rng() % 300) : delimited(number, body));
        }
        // Only odd cases are damaged. The cut keeps 0 to size − 1 bytes, and the overwrite may
        // write the same value, so a damaged input can still decode.
        if (i % 2 == 1 && !bytes.empty()) {
            // Cut it short or damage one byte, so that decoding fails now and then.
            if (rng() % 2) {
                bytes.resize(rng() % bytes.size());
            } else {
                bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
            }
        }
        const auto view = decode<ViewTwin>(bytes);
        const auto copy = decode<CopyTwin>(bytes);
        // Success must agree first. Failures must then match in text, and successes must match
        // field by field.
        ASSERT_EQ(view.has_value(), copy.has_value()) << "case " << i;
        if (!view) {
            ASSERT_EQ(view.error().to_string(), copy.error().to_string()) << "case " << i;
            continue;
        }
        ASSERT_EQ(view->one.has_value(), copy->one.has_value()) << "case " << i;
        if (view->one) {
            // The view is copied into a Buf so its bytes compare with the copied field's bytes.
            ASSERT_EQ(Buf(view->one->begin(), view->one->end()), *copy->one);
        }
        ASSERT_EQ(view->many.size(), copy->many.size()) << "case " << i;
        for (std::size_t k = 0; k < view->many.size(); ++k) {
            ASSERT_EQ(Buf(view->many[k].begin(), view->many[k].end()), copy->many[k]);
        }
        // number is decoded the same way in both twins, so it must match exactly.
        ASSERT_EQ(view->number, copy->number);
    }
}

}  // namespace
}  // namespace trevane::proto
