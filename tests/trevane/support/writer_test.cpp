// Pins the fixture writer's encodings to known bytes and to independent peers
// (libprotobuf, libsnappy): every other test trusts what it builds.

#include <gtest/gtest.h>
#include <snappy.h>

#include <optional>
#include <string>
#include <vector>

#include "support/demo_writer.hpp"
#include "support/memory_file.hpp"
#include "writer_check.pb.h"

namespace plova::testing {
namespace {

// Reads bits one at a time in stream order, deliberately unlike the writer's chunking.
class BitTaker {
public:
    // Takes its own copy of the bytes, so the writer that produced them may go out of scope.
    explicit BitTaker(Bytes data) : data_(std::move(data)) {}
    // Builds the result least significant bit first: the i-th bit taken lands in bit i, and stream
    // bit p is bit p % 8 of byte p / 8. Bits past the end read as 0, so trailing padding never
    // fails. Example: on byte 0xB5, take(3) gives 5 and a following take(5) gives 22.
    std::uint64_t take(unsigned n) {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < n; ++i, ++pos_) {
            const std::uint64_t bit =
                pos_ / 8 < data_.size() ? data_[pos_ / 8] >> (pos_ % 8) & 1 : 0;
            value |= bit << i;
        }
        return value;
    }
    // A 6-bit head carries the low four value bits, and its top two bits choose how many more bits
    // follow: 0, 4, 8 or 28. Example: 16 is head 0x10 plus 4 bits of 1, 10 bits in all; 4096 needs
    // the 28-bit tail, 34 bits in all.
    std::uint64_t ubitvar() {
        const std::uint64_t v = take(6);
        constexpr unsigned extra[] = {0, 4, 8, 28};
        return (v & 15) | take(extra[v >> 4]) << 4;
    }
    // One flag bit per width: the first 1 selects 2, 4, 10 or 17 value bits, and four zero flags
    // mean 31 bits follow. Example: 4 is flags 0 and 1 then 4 bits, 6 in all; 131072 is four zero
    // flags and 31 bits, 35 in all.
    std::uint64_t ubitvar_field_path() {
        for (const unsigned width : {2u, 4u, 10u, 17u}) {
            if (take(1) == 1) return take(width);
        }
        return take(31);
    }
    // Number of bits taken so far, including any taken past the end of the data.
    std::uint64_t position() const { return pos_; }

private:
    Bytes data_;
    std::uint64_t pos_ = 0;
};

// Reads a little-endian base-128 varint of at most five bytes starting at `at` and advances `at`
// past it; a byte with its top bit clear ends it. data.at() throws when the varint runs off the
// end.
std::uint32_t read_varint(const Bytes& data, std::size_t& at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
        const std::uint8_t byte = data.at(at++);
        value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) break;
    }
    return value;
}

// Bits fill each byte from its least significant end: in the first case 5 in 3 bits and 22 in 5
// bits make 5 | 22 << 3 = 0xB5, and the boolean starts the second byte.
TEST(BitWriter, GoldenStreams) {
    const Bytes payload{0xAA, 0xBB, 0xCC};
    BitWriter kind47;
    packet_message(kind47, 47, payload);

    const struct {
        const char* name;
        BitWriter writer;
        Bytes expected;
    } cases[] = {
        {"bits 5/3, 22/5, true", BitWriter().bits(5, 3).bits(22, 5).boolean(true), {0xB5, 0x01}},
        // 6-bit group 0x1F, then 4 bits of 2, size 3, payload from bit 18.
        {"kind 47 message", kind47, {0x9F, 0x0C, 0xA8, 0xEE, 0x32, 0x03}},
        {"varint32 max", BitWriter().varint32(0xFFFFFFFF), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"varint32 128", BitWriter().varint32(128), {0x80, 0x01}},
        {"varint64 max",
         BitWriter().varint64(~std::uint64_t{0}),
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {"signed varint -2", BitWriter().signed_varint32(-2), {0x03}},
        {"string", BitWriter().string("abc"), {0x61, 0x62, 0x63, 0x00}},
        {"unaligned byte", BitWriter().boolean(true).bytes(Bytes{0xFF}), {0xFF, 0x01}},
        {"64 bits",
         BitWriter().bits(~std::uint64_t{0}, 64).bits(0, 1),
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
    };
    // Whole bytes are compared, so the last byte's zero padding is part of each golden value;
    // "signed varint -2" shows zigzag encoding (-2 becomes 3), and "unaligned byte" shows a byte
    // written from bit 1 straddling two bytes.
    for (const auto& c : cases) {
        EXPECT_EQ(c.writer.bytes(), c.expected) << c.name;
    }
    // 6-bit head and 4-bit tail for kind 47, an 8-bit size varint for 3, then 24 payload bits: 42
    // bits.
    EXPECT_EQ(kind47.bit_length(), 42u);
    // The terminating zero byte counts: three characters plus one make 32 bits.
    EXPECT_EQ(BitWriter().string("abc").bit_length(), 32u);
}

// Without a form the writer chooses the shortest: up to 15 takes 6 bits, up to 255 ten, up to 4095
// fourteen, anything larger 34. A forced wider form must still read back, and a form too narrow
// for the value throws.
TEST(BitWriter, UbitvarFormsReadBack) {
    const struct {
        std::uint32_t value;
        std::optional<UbitvarForm> form;
        std::uint64_t bits;
    } cases[] = {
        {5, {}, 6},
        {15, {}, 6},
        {16, {}, 10},
        {255, {}, 10},
        {256, {}, 14},
        {4095, {}, 14},
        {4096, {}, 34},
        {0xFFFFFFFF, {}, 34},
        {5, UbitvarForm::Bits10, 10},
        {5, UbitvarForm::Bits34, 34},
    };
    for (const auto& c : cases) {
        BitWriter w;
        c.form ? w.ubitvar(c.value, *c.form) : w.ubitvar(c.value);
        BitTaker r(w.bytes());
        EXPECT_EQ(r.ubitvar(), c.value) << c.value;
        // Checking the reader's position as well as the writer's length shows that the encoding
        // carries its own size.
        EXPECT_EQ(r.position(), c.bits) << c.value;
        EXPECT_EQ(w.bit_length(), c.bits) << c.value;
    }
    EXPECT_THROW(BitWriter().ubitvar(16, UbitvarForm::Bits6), std::invalid_argument);
}

// The cases sit at each width's limit: 3 fits 2 bits but 4 needs the 4-bit form, 1023 fits 10 bits
// but 1024 needs 17, and 131072 needs the 31-bit form.
TEST(BitWriter, FieldPathUbitvarFormsReadBack) {
    const struct {
        std::uint32_t value;
        std::uint64_t bits;
    } cases[] = {
        {0, 3},     {3, 3},     {4, 6},       {15, 6},      {16, 13},
        {1023, 13}, {1024, 21}, {131071, 21}, {131072, 35}, {0x7FFFFFFF, 35},
    };
    for (const auto& c : cases) {
        BitWriter w;
        w.ubitvar_field_path(c.value);
        BitTaker r(w.bytes());
        EXPECT_EQ(r.ubitvar_field_path(), c.value) << c.value;
        EXPECT_EQ(w.bit_length(), c.bits) << c.value;
    }
    // 0x80000000 exceeds the 31-bit form and 4 does not fit in 2 bits, so both writers throw
    // instead of truncating.
    EXPECT_THROW(BitWriter().ubitvar_field_path(0x80000000), std::invalid_argument);
    EXPECT_THROW(BitWriter().bits(4, 2), std::invalid_argument);
}

// Writes one field of each kind the writer offers, parses the bytes with libprotobuf's generated
// WriterCheck, checks every field, then compares libprotobuf's reserialization byte for byte.
TEST(ProtoWriter, MatchesLibprotobuf) {
    const ProtoWriter ours = ProtoWriter()
                                 .varint_field(1, 0x123456789ABCDEF0)
                                 .int32_field(2, -1)
                                 .sint32_field(3, -2)
                                 .bool_field(4, true)
                                 .fixed32_field(5, 0xDEADBEEF)
                                 .float_field(6, 1.5f)
                                 .fixed64_field(7, 0x0102030405060708)
                                 .bytes_field(8, Bytes{0x00, 0xFF})
                                 .string_field(9, "héllo")
                                 .message_field(10, ProtoWriter().int32_field(1, 300))
                                 .packed_int32_field(11, {1, -1, 150})
                                 .packed_sint32_field(12, {-3, 3});
    const Bytes bytes = ours.bytes();

    writercheck::WriterCheck theirs;
    // A failed parse would make every later check meaningless, so the test stops here.
    ASSERT_TRUE(theirs.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(theirs.u64(), 0x123456789ABCDEF0u);
    EXPECT_EQ(theirs.i32(), -1);
    EXPECT_EQ(theirs.s32(), -2);
    EXPECT_TRUE(theirs.flag());
    EXPECT_EQ(theirs.f32(), 0xDEADBEEFu);
    EXPECT_EQ(theirs.real(), 1.5f);
    EXPECT_EQ(theirs.f64(), 0x0102030405060708u);
    // The blob holds a zero byte, so the expected string is built with an explicit length.
    EXPECT_EQ(theirs.blob(), std::string("\x00\xFF", 2));
    EXPECT_EQ(theirs.text(), "héllo");
    EXPECT_EQ(theirs.inner().value(), 300);
    EXPECT_EQ(std::vector<int>(theirs.packed().begin(), theirs.packed().end()),
              (std::vector<int>{1, -1, 150}));
    EXPECT_EQ(std::vector<int>(theirs.zigzag().begin(), theirs.zigzag().end()),
              (std::vector<int>{-3, 3}));
    // Fields in number order: libprotobuf's serialization is byte for byte the same,
    // negative int32 as 10 bytes included.
    const std::string serialized = theirs.SerializeAsString();
    EXPECT_EQ(Bytes(serialized.begin(), serialized.end()), bytes);
}

// Layout: 8-byte signature, 4-byte little-endian file-info offset (23 is the 16 header bytes plus
// the 7-byte command frame), 4 unused bytes, then frames of kind varint, tick varint, size varint
// and payload; tick 4294967295 takes five varint bytes, and the record 0x10 0x80 0x05 is protobuf
// field 2 as varint 640.
TEST(DemoWriter, HeaderFramesAndFileInfoOffset) {
    const Bytes demo =
        DemoWriter().command(84, 0xFFFFFFFF, {}).file_info(file_info_record(640)).bytes();
    const Bytes expected{
        'P',  'B',  'D',  'E',  'M',  'S',  '2',  0x00,  // signature
        23,   0,    0,    0,    0,    0,    0,    0,     // file-info offset, unused bytes
        0x54, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00,        // raw kind 84, tick 4294967295, size 0
        0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x03,        // file info at the last tick
        0x10, 0x80, 0x05,                                // playback_ticks 640
    };
    EXPECT_EQ(demo, expected);
    // A hand-set offset replaces the computed one; byte 8, the first offset byte, holds its low
    // byte 0x04.
    EXPECT_EQ(DemoWriter().set_file_info_offset(0x01020304).bytes()[8], 0x04);
}

// The compressed frame is checked with libsnappy instead of the library's own reader: the 204-byte
// payload is highly repetitive, so the raw snappy block must be smaller and must uncompress to the
// payload.
TEST(DemoWriter, CompressedPayloadIsARawSnappyBlock) {
    const Bytes payload = bytes_of(std::string(200, 'v') + "oice");
    const Bytes demo = DemoWriter().command(7, 5, payload, true).bytes();

    // Skips the 16-byte header to the first frame.
    std::size_t at = 16;
    // The compressed flag shows in the kind varint: kind 7 becomes 0x47, 7 with 0x40 added.
    EXPECT_EQ(read_varint(demo, at), 0x47u);
    EXPECT_EQ(read_varint(demo, at), 5u);
    const std::uint32_t size = read_varint(demo, at);
    // The block must end exactly at the end of the file, so the size covers only the compressed
    // bytes.
    ASSERT_EQ(at + size, demo.size());
    EXPECT_LT(size, payload.size());

    std::string restored;
    ASSERT_TRUE(
        ::snappy::Uncompress(reinterpret_cast<const char*>(demo.data() + at), size, &restored));
    EXPECT_EQ(bytes_of(restored), payload);
}

// capped delivers at most 4 bytes per read and fails once 6 bytes are out, and seeking back does
// not clear that failure; first fails one read and then reads normally; seeks lets two seeks
// through and fails every later one.
TEST(MemoryFile, InjectedFaults) {
    const Bytes data{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::uint8_t buffer[16];

    MemoryFile capped(data);
    capped.max_read(4).fail_after(6, "disk gone");
    EXPECT_EQ(capped.read(buffer), 4u);
    EXPECT_EQ(capped.read(buffer), 2u);  // delivery stops at 6 bytes
    EXPECT_EQ(capped.read(buffer), std::unexpected(std::string("disk gone")));
    EXPECT_TRUE(capped.seek(0).has_value());
    EXPECT_EQ(capped.read(buffer), std::unexpected(std::string("disk gone")));

    MemoryFile first(data);
    first.fail_first_read("denied");
    EXPECT_EQ(first.read(buffer), std::unexpected(std::string("denied")));
    EXPECT_EQ(first.read(buffer), 10u);
    EXPECT_EQ(first.read(buffer), 0u);

    MemoryFile seeks(data);
    seeks.fail_seeks("Illegal seek (os error 29)", 3);
    EXPECT_TRUE(seeks.seek(8).has_value());
    EXPECT_EQ(seeks.read(buffer), 2u);
    EXPECT_EQ(buffer[0], 8);
    // A seek past the end succeeds; a read there returns 0 bytes.
    EXPECT_TRUE(seeks.seek(100).has_value());
    EXPECT_EQ(seeks.read(buffer), 0u);
    // The third seek and every later one fail, leaving the position where it was.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(seeks.seek(0), std::unexpected(std::string("Illegal seek (os error 29)")));
        EXPECT_EQ(seeks.position(), 100u);
    }
    // Two successful seeks plus two failed ones make 4: failed calls are counted too.
    EXPECT_EQ(seeks.seek_calls(), 4u);
}

}  // namespace
}  // namespace plova::testing
