// Field value decoders: every kind, by the value it yields (floats by bit pattern) and
// the number of bits it consumes.

#include "entity/field/decoder.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "fault.hpp"
#include "support/bit_writer.hpp"

namespace trevane {
namespace {

using plova::testing::BitWriter;
using plova::testing::bytes_of;
using plova::testing::UbitvarForm;
using Data = std::vector<std::uint8_t>;
using V2 = FieldValue::Vector2D;
using V3 = FieldValue::Vector3D;
using V4 = FieldValue::Vector4D;

// Lets expected values be given as exact float bit patterns.
float float_of(std::uint32_t b) {
    return std::bit_cast<float>(b);
}
std::uint32_t bits_of(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

// Equal case and payload, floats compared by their bits (so -0.0 is not 0.0).
bool bit_equal(const FieldValue& a, const FieldValue& b) {
    if (a.kind() != b.kind()) return false;
    return std::visit(
        [&b]<class T>(const T& x) {
            // The kinds were found equal above, so b holds a T.
            const T& y = *b.get_if<T>();
            if constexpr (std::is_same_v<T, float>) {
                // Bits, not ==, so -0.0 differs from 0.0 and a NaN equals its own pattern.
                return bits_of(x) == bits_of(y);
            } else if constexpr (std::is_same_v<T, V2> || std::is_same_v<T, V3> ||
                                 std::is_same_v<T, V4>) {
                // Element by element through bits_of, for the same reasons as the scalar float
                // case.
                for (std::size_t i = 0; i < x.size(); ++i) {
                    if (bits_of(x[i]) != bits_of(y[i])) return false;
                }
                return true;
            } else {
                return x == y;
            }
        },
        a.value);
}

// Omitted arguments give bit_count 0, a range of 0 to 0 and no flags.
FieldEncoding enc(VarEncoder encoder, std::uint32_t bit_count = 0, float low = 0.0f,
                  float high = 0.0f, std::uint32_t flags = 0) {
    return {.encode_flags = flags,
            .bit_count = bit_count,
            .low_value = low,
            .high_value = high,
            .encoder = encoder};
}

constexpr VarEncoder kNone = VarEncoder::None;

struct Case {
    const char* name;
    FieldDecoder decoder;
    Data data;
    FieldValue expected;
    std::uint64_t bits;  // consumed
};

// Decodes once to check the value and the bits consumed, measured as the drop in bits_left. Then
// decode_into runs twice with fresh readers, and each must stop where the first did.
void check(const Case& c) {
    SCOPED_TRACE(c.name);
    BitReader r(c.data);
    const std::uint64_t before = r.bits_left();
    const FieldValue v = c.decoder.decode(r);
    EXPECT_TRUE(bit_equal(v, c.expected)) << v.to_string() << " vs " << c.expected.to_string();
    EXPECT_EQ(before - r.bits_left(), c.bits);
    // decode_into gives the same over a value of the same kind and over another kind.
    const FieldValue other = c.expected.kind() == FieldValue::Kind::String ? FieldValue(1.0f)
                                                                           : FieldValue("old");
    for (const FieldValue& start : {c.expected, other}) {
        BitReader r2(c.data);
        FieldValue out = start;
        c.decoder.decode_into(r2, out);
        EXPECT_TRUE(bit_equal(out, c.expected)) << "decode_into: " << out.to_string();
        EXPECT_EQ(r2.bits_left(), r.bits_left());
    }
}

// A coord value: has_int, has_frac, then sign, 14 integer bits and 5 fraction bits as
// present.
BitWriter& coord(BitWriter& w, bool negative, std::optional<std::uint32_t> i,
                 std::optional<std::uint32_t> f) {
    // Presence flags first; with neither, no sign bit follows, and the value takes only these 2
    // bits.
    w.boolean(i.has_value()).boolean(f.has_value());
    if (!i && !f) return w;
    w.boolean(negative);
    // The stored integer is one less than the value: 16383 reads as 16384.
    if (i) w.bits(*i, 14);
    if (f) w.bits(*f, 5);
    return w;
}

Data coord_bits(bool negative, std::optional<std::uint32_t> i, std::optional<std::uint32_t> f) {
    BitWriter w;
    return coord(w, negative, i, f).bytes();
}

// Signed kinds undo the zigzag mapping, then keep the low bits: 300 becomes 150, which is -106 as
// an int8, and 1 becomes -1. Unsigned kinds only truncate, so 300 as Unsigned8 is 44. A varint
// costs 8 bits per byte: 300 takes 16, 0xFFFFFFFF takes 40.
TEST(FieldDecoder, IntegersBooleansAndText) {
    // Strings count their terminator (3 letters plus a NUL is 32 bits). Each invalid UTF-8
    // sequence becomes one U+FFFD, so 0xFF and 0xC3 give two, and the cut sequence 0xE2 0x82 in
    // Bytes gives one.
    const Case cases[] = {
        {"Boolean", FieldDecoder::Boolean{}, {0x01}, true, 1},
        {"Signed8 of 300", FieldDecoder::Signed8{}, BitWriter().varint32(300).bytes(),
         std::int8_t{-106}, 16},
        {"Signed16 keeps the low 16 bits", FieldDecoder::Signed16{},
         BitWriter().varint32(0x1FFFE).bytes(), std::int16_t{-1}, 24},
        {"Signed32 of 0xFFFFFFFF", FieldDecoder::Signed32{},
         BitWriter().varint32(0xFFFFFFFF).bytes(), std::int32_t{-2147483647 - 1}, 40},
        {"Signed32 of 0xFFFFFFFE", FieldDecoder::Signed32{},
         BitWriter().varint32(0xFFFFFFFE).bytes(), std::int32_t{2147483647}, 40},
        {"Signed32 of 1", FieldDecoder::Signed32{}, BitWriter().varint32(1).bytes(),
         std::int32_t{-1}, 8},
        {"Unsigned8 of 300", FieldDecoder::Unsigned8{}, BitWriter().varint32(300).bytes(),
         std::uint8_t{44}, 16},
        {"Unsigned16", FieldDecoder::Unsigned16{}, BitWriter().varint32(0x12345).bytes(),
         std::uint16_t{0x2345}, 24},
        {"Unsigned32", FieldDecoder::Unsigned32{}, BitWriter().varint32(0xFFFFFFFF).bytes(),
         std::uint32_t{0xFFFFFFFF}, 40},
        {"Unsigned64 varint", FieldDecoder::Unsigned64{enc(kNone)},
         Data{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
         std::uint64_t{0xFFFFFFFFFFFFFFFF}, 80},
        {"Unsigned64 fixed64", FieldDecoder::Unsigned64{enc(VarEncoder::Fixed64)},
         Data{1, 2, 3, 4, 5, 6, 7, 8}, std::uint64_t{0x0807060504030201}, 64},
        {"String", FieldDecoder::String{}, BitWriter().string("abc").bytes(), "abc", 32},
        {"String with invalid UTF-8", FieldDecoder::String{}, Data{'a', 0xFF, 0xC3, 0},
         "a\xEF\xBF\xBD\xEF\xBF\xBD", 32},
        {"Bytes", FieldDecoder::Bytes{},
         BitWriter().varint32(4).bytes(Data{'a', 0xE2, 0x82, 'b'}).bytes(),
         "a\xEF\xBF\xBD"
         "b",
         40},
        {"Bytes of zeros", FieldDecoder::Bytes{}, Data{2, 0, 0}, FieldText(std::string(2, '\0')),
         24},
        {"Bytes empty", FieldDecoder::Bytes{}, Data{0}, "", 8},
        // Past the data: that many zero bytes, and only the length is consumed.
        {"Bytes beyond the data", FieldDecoder::Bytes{}, Data{5, 'a', 'b'}, FieldText::zeros(5), 8},
        // One bit then the ubitvar 16 (bits 4-5 = 01): 6 + 4 more bits.
        {"PolymorphicPointer absent", FieldDecoder::PolymorphicPointer{},
         BitWriter().boolean(false).ubitvar(16, UbitvarForm::Bits10).bytes(), false, 11},
        {"PolymorphicPointer present", FieldDecoder::PolymorphicPointer{},
         BitWriter().boolean(true).ubitvar(5).bytes(), true, 7},
    };
    for (const Case& c : cases) check(c);
}

// With the None encoder, a nonzero bit_count quantizes over low to high (255 of 8 bits over 0 to 1
// is 1.0), and bit_count 0 reads a plain 32-bit float. A set EncodeZero flag bit yields 0.0 after
// one bit.
TEST(FieldDecoder, Floats) {
    const float pi = float_of(0x40490FDB);
    // Coord bits: 2 flags, plus 1 sign, 14 integer and 5 fraction bits as present. -3.5 is integer
    // 2 + 1 and fraction 16/32, taking 22 bits. Simtime divides the varint by 30 (45 gives 1.5).
    // Runetime takes bit_count raw bits as a float pattern, and the extra bit in the 12-bit case
    // stays unread.
    const Case cases[] = {
        {"coord zero", FieldDecoder::Float{enc(VarEncoder::Coord)}, Data{0xFC}, 0.0f, 2},
        {"coord -0.0", FieldDecoder::Float{enc(VarEncoder::Coord)}, coord_bits(true, {}, 0), -0.0f,
         8},
        {"coord 16384", FieldDecoder::Float{enc(VarEncoder::Coord)}, coord_bits(false, 16383, {}),
         16384.0f, 17},
        {"coord -3.5", FieldDecoder::Float{enc(VarEncoder::Coord)}, coord_bits(true, 2, 16), -3.5f,
         22},
        {"coord fraction 1/32", FieldDecoder::Float{enc(VarEncoder::Coord)},
         coord_bits(false, {}, 1), 0.03125f, 8},
        {"simtime", FieldDecoder::Float{enc(VarEncoder::Simtime)}, BitWriter().varint32(45).bytes(),
         1.5f, 8},
        {"simtime 1/30", FieldDecoder::Float{enc(VarEncoder::Simtime)},
         BitWriter().varint32(1).bytes(), 1.0f / 30.0f, 8},
        {"runetime 32 bits", FieldDecoder::Float{enc(VarEncoder::Runetime, 32)},
         BitWriter().bits(0x40490FDB, 32).bytes(), pi, 32},
        {"runetime 12 bits", FieldDecoder::Float{enc(VarEncoder::Runetime, 12)},
         BitWriter().bits(0xFFF, 12).bits(1, 1).bytes(), float_of(0xFFF), 12},
        {"plain float, flags ignored",
         FieldDecoder::Float{enc(VarEncoder::Normal, 32, -1.0f, 1.0f, 7)},
         BitWriter().bits(0x40490FDB, 32).bytes(), pi, 32},
        {"quantized float", FieldDecoder::Float{enc(kNone, 8, 0.0f, 1.0f)},
         BitWriter().bits(255, 8).bytes(), 1.0f, 8},
        {"quantized float with a flag bit",
         FieldDecoder::Float{enc(kNone, 8, -1.0f, 1.0f, QuantizedFloatFlags::EncodeZero)},
         BitWriter().boolean(true).bytes(), 0.0f, 1},
        {"float of bit_count 0 is plain", FieldDecoder::Float{enc(kNone, 0)},
         BitWriter().bits(0x40490FDB, 32).bytes(), pi, 32},
        {"CNetworkedQuantizedFloat",
         FieldDecoder::QuantizedFloat{
             QuantizedFloat(QuantizedFloatFlags::EncodeIntegers, 7, 0.0f, 100.0f)},
         BitWriter().bits(200, 8).bytes(), float_of(0x42C80001), 8},
        {"CNetworkedQuantizedFloat of 32 bits",
         FieldDecoder::QuantizedFloat{QuantizedFloat(7, 32, -1.0f, 1.0f)},
         BitWriter().bits(0x40490FDB, 32).bytes(), pi, 32},
    };
    for (const Case& c : cases) check(c);
}

TEST(FieldDecoder, Vectors) {
    const float k = float_of(0x3A001002);  // nearest 1/2047
    // A normal with x = 1024/2047 and y = -512/2047 (sign bit set).
    const float nx = 1024.0f * k;
    const float ny = -(512.0f * k);
    // x² + y² is computed in float, then z is the square root of 1 minus it in double, rounded
    // back to float.
    const float nt = nx * nx + ny * ny;
    const auto nz = static_cast<float>(std::sqrt(1.0 - static_cast<double>(nt)));
    const FieldEncoding normal = enc(VarEncoder::Normal);
    // Normal layout: a presence bit for x and one for y, then a sign bit and 11 bits scaled by k
    // for each present one, then z's sign. With both present this is 27 bits. With neither, only 3
    // bits are read and z is 1 or -1.
    const Case cases[] = {
        {"normal without x and y", FieldDecoder::Vector{normal, 3}, Data{0x00}, V3{0, 0, 1.0f}, 3},
        {"normal without x and y, z negative", FieldDecoder::Vector{normal, 3}, Data{0x04},
         V3{0, 0, -1.0f}, 3},
        {"normal", FieldDecoder::Vector{normal, 3},
         BitWriter()
             .boolean(true)
             .boolean(true)
             .boolean(false)
             .bits(1024, 11)
             .boolean(true)
             .bits(512, 11)
             .boolean(false)
             .bytes(),
         V3{nx, ny, nz}, 27},
        // x * x + y * y of 1.0 or more: z is +0.0, or -0.0 with its sign bit.
        {"normal beyond the unit circle", FieldDecoder::Vector{normal, 3},
         BitWriter()
             .boolean(true)
             .boolean(true)
             .boolean(false)
             .bits(2047, 11)
             .boolean(false)
             .bits(2047, 11)
             .boolean(true)
             .bytes(),
         V3{2047.0f * k, 2047.0f * k, -0.0f}, 27},
        {"normal beyond the unit circle, z positive", FieldDecoder::Vector{normal, 3},
         BitWriter()
             .boolean(true)
             .boolean(true)
             .boolean(true)
             .bits(2047, 11)
             .boolean(false)
             .bits(2047, 11)
             .boolean(false)
             .bytes(),
         V3{-(2047.0f * k), 2047.0f * k, 0.0f}, 27},
        {"Vector2D of plain floats", FieldDecoder::Vector{enc(kNone, 32), 2},
         BitWriter().bits(bits_of(1.5f), 32).bits(bits_of(-2.0f), 32).bytes(), V2{1.5f, -2.0f}, 64},
        {"Vector of coords", FieldDecoder::Vector{enc(VarEncoder::Coord), 3},
         [] {
             BitWriter w;
             // 2 + 1 + 14 bits for 1.0, 2 for 0.0 and 2 + 1 + 5 for -0.5, the 17 + 2 + 8 below.
             coord(w, false, 0, {});
             coord(w, false, {}, {});
             coord(w, true, {}, 16);
             return w.bytes();
         }(),
         V3{1.0f, 0.0f, -0.5f}, 17 + 2 + 8},
        {"Vector4D quantized", FieldDecoder::Vector{enc(kNone, 2, 0.0f, 3.0f), 4},
         BitWriter().bits(0, 2).bits(1, 2).bits(2, 2).bits(3, 2).bytes(),
         V4{0.0f, 1.0f, 2.0f, 3.0f}, 8},
        // The normal encoding applies to three dimensions only.
        {"Vector2D with the normal encoder", FieldDecoder::Vector{enc(VarEncoder::Normal, 32), 2},
         BitWriter().bits(bits_of(0.25f), 32).bits(bits_of(4.0f), 32).bytes(), V2{0.25f, 4.0f}, 64},
    };
    for (const Case& c : cases) check(c);
}

// Under kNone, bit_count 32 reads three plain floats, and 0 reads three presence bits then a coord
// per present angle (yaw 89 + 1 negated: 3 + 17 + 2 bits). The Coord encoder with 10 bits reads
// three 10-bit angles.
TEST(FieldDecoder, QAngles) {
    // An angle of n bits is v * 360 / 2^n: 64 of 8 bits is 90 and 7 of 3 bits is 315. Pitch-yaw
    // reads two angles and leaves roll 0, so the third byte stays unread. Precise reads three
    // presence bits plus 20 bits per present angle: 3 + 2 * 20 = 43.
    const Case cases[] = {
        {"pitch and yaw", FieldDecoder::QAngle{enc(VarEncoder::QAnglePitchYaw, 8)},
         BitWriter().bits(64, 8).bits(128, 8).bits(0xFF, 8).bytes(), V3{90.0f, 180.0f, 0.0f}, 16},
        {"pitch and yaw of 3 bits", FieldDecoder::QAngle{enc(VarEncoder::QAnglePitchYaw, 3)},
         BitWriter().bits(1, 3).bits(7, 3).bytes(), V3{45.0f, 315.0f, 0.0f}, 6},
        {"precise", FieldDecoder::QAngle{enc(VarEncoder::QAnglePrecise)},
         BitWriter()
             .boolean(true)
             .boolean(false)
             .boolean(true)
             .bits(1 << 19, 20)
             .bits(1, 20)
             .bytes(),
         V3{180.0f, 0.0f, static_cast<float>(360) * 0x1p-20f}, 43},
        {"precise, none present", FieldDecoder::QAngle{enc(VarEncoder::QAnglePrecise, 20)},
         Data{0xF8}, V3{0.0f, 0.0f, 0.0f}, 3},
        {"plain floats", FieldDecoder::QAngle{enc(kNone, 32)},
         BitWriter()
             .bits(bits_of(1.0f), 32)
             .bits(bits_of(-2.0f), 32)
             .bits(bits_of(3.0f), 32)
             .bytes(),
         V3{1.0f, -2.0f, 3.0f}, 96},
        {"coords", FieldDecoder::QAngle{enc(kNone, 0)},
         [] {
             BitWriter w;
             w.boolean(false).boolean(true).boolean(true);
             coord(w, true, 89, {});
             coord(w, false, {}, {});
             return w.bytes();
         }(),
         V3{0.0f, -90.0f, 0.0f}, 3 + 17 + 2},
        {"n bits each", FieldDecoder::QAngle{enc(VarEncoder::Coord, 10)},
         BitWriter().bits(256, 10).bits(512, 10).bits(1023, 10).bytes(),
         V3{90.0f, 180.0f, 1023.0f * 360.0f / 1024.0f}, 30},
    };
    for (const Case& c : cases) check(c);
}

// Bit counts the format leaves open: wider than 32 bits reads 32 bits, and the
// divisor 2^n takes n mod 32, so nothing shifts by the full width.
TEST(FieldDecoder, OpenBitCountsStayDefined) {
    // All ones, so any bit read would change the value.
    const Data ones(16, 0xFF);
    // Pitch-yaw of 32 bits divides by 2^0, so 1 gives 360. 33 bits reads 32 bits each and divides
    // by 2^1, so 4 gives 720.
    const Case cases[] = {
        {"runetime of 40 bits", FieldDecoder::Float{enc(VarEncoder::Runetime, 40)}, ones,
         float_of(0xFFFFFFFF), 32},
        {"runetime of 0 bits", FieldDecoder::Float{enc(VarEncoder::Runetime, 0)}, ones, 0.0f, 0},
        {"pitch and yaw of 0 bits", FieldDecoder::QAngle{enc(VarEncoder::QAnglePitchYaw, 0)}, ones,
         V3{0.0f, 0.0f, 0.0f}, 0},
        {"pitch and yaw of 32 bits", FieldDecoder::QAngle{enc(VarEncoder::QAnglePitchYaw, 32)},
         BitWriter().bits(1, 32).bits(2, 32).bytes(), V3{360.0f, 720.0f, 0.0f}, 64},
        {"angles of 31 bits", FieldDecoder::QAngle{enc(kNone, 31)}, ones,
         V3{2147483647.0f * 360.0f / 2147483648.0f, 2147483647.0f * 360.0f / 2147483648.0f,
            2147483647.0f * 360.0f / 2147483648.0f},
         93},
        {"angles of 33 bits", FieldDecoder::QAngle{enc(kNone, 33)},
         BitWriter().bits(4, 32).bits(8, 32).bits(12, 32).bytes(),
         V3{4.0f * 360.0f / 2.0f, 8.0f * 360.0f / 2.0f, 12.0f * 360.0f / 2.0f}, 96},
    };
    for (const Case& c : cases) check(c);
}

TEST(FieldDecoder, ValuesPastTheEndReadAsZeros) {
    // Reads past the end yield zeros and consume nothing. The quantized value is its low end 2.0,
    // and the normal has no presence bits, so z is 1.
    const Data none;
    const Case cases[] = {
        {"Unsigned32", FieldDecoder::Unsigned32{}, none, std::uint32_t{0}, 0},
        {"String", FieldDecoder::String{}, none, "", 0},
        {"coord", FieldDecoder::Float{enc(VarEncoder::Coord)}, none, 0.0f, 0},
        {"quantized", FieldDecoder::Float{enc(kNone, 8, 2.0f, 4.0f)}, none, 2.0f, 0},
        {"normal", FieldDecoder::Vector{enc(VarEncoder::Normal), 3}, none, V3{0, 0, 1.0f}, 0},
    };
    for (const Case& c : cases) check(c);
}

TEST(FieldDecoder, HugeByteLengthIsNotAllocated) {
    // A length of 0xFFFFFFFF with no bytes after it.
    const Data data = BitWriter().varint32(0xFFFFFFFF).bytes();
    BitReader r(data);
    const FieldValue v = FieldDecoder(FieldDecoder::Bytes{}).decode(r);
    const FieldText* text = v.get_if<FieldText>();
    ASSERT_NE(text, nullptr);
    // Kept as a zero run of that size.
    EXPECT_TRUE(text->is_zero_run());
    EXPECT_EQ(text->size(), 0xFFFFFFFFu);
    EXPECT_EQ(v.to_string(), "String(4294967295 zero bytes)");
    // A zero run equals real NUL bytes and a FieldText holding them, and stops being equal once
    // any byte differs.
    EXPECT_EQ(FieldText::zeros(3), std::string_view("\0\0\0", 3));
    EXPECT_FALSE(FieldText::zeros(3) == std::string_view("\0\0x", 3));
    EXPECT_EQ(FieldText::zeros(2), FieldText(std::string(2, '\0')));
}

TEST(FieldDecoder, Faults) {
    // A fixed 64-bit value needs 64 bits.
    const Data seven(7, 0xFF);
    // 56 bits, short of the 64 needed.
    BitReader short_reader(seven);
    EXPECT_THROW(
        FieldDecoder(FieldDecoder::Unsigned64{enc(VarEncoder::Fixed64)}).decode(short_reader),
        InternalFault);
    // A 513-byte string.
    Data long_text(513, 'a');
    // The terminator is present, so the fault comes from the length alone.
    long_text.push_back(0);
    BitReader text_reader(long_text);
    EXPECT_THROW(FieldDecoder(FieldDecoder::String{}).decode(text_reader), InternalFault);
    // A dimension no serializer builds.
    const Data data(32, 0);
    BitReader r(data);
    // Vector decoding only covers dimensions 2 to 4.
    EXPECT_THROW(FieldDecoder(FieldDecoder::Vector{enc(kNone, 32), 5}).decode(r), InternalFault);
}

// The coord read bit by bit, as the format states it: the reference for the decoder,
// which takes the parts from one peeked word.
float reference_coord(BitReader& r) {
    const bool has_int = r.read_bool();
    const bool has_frac = r.read_bool();
    if (!has_int && !has_frac) return 0.0f;
    const bool negative = r.read_bool();
    // Stored plus one: 0 means 1 and 16383 means 16384.
    const float integer = has_int ? static_cast<float>(r.read_bits(14) + 1) : 0.0f;
    // Fraction in 1/32 steps, 0 to 31/32.
    const float fraction = has_frac ? static_cast<float>(r.read_bits(5)) * 0.03125f : 0.0f;
    const float v = integer + fraction;
    // The sign is applied after adding, so a negative zero value gives -0.0, as in the coord -0.0
    // case.
    return negative ? -v : v;
}

// Runs of coords over random data of every short length (so that reads straddle
// refills and the end of the data), and every decoder's decode_into against decode
// from values of the same and of another kind.
TEST(FieldDecoder, FastPathsAgreeWithTheReferenceOnRandomData) {
    // xorshift64 from a fixed nonzero seed, so every run sees the same data; only the low byte of
    // each state is used.
    std::uint64_t seed = 0x9E3779B97F4A7C15u;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return static_cast<std::uint8_t>(seed);
    };
    const FieldDecoder decoders[] = {
        FieldDecoder::Boolean{},
        FieldDecoder::String{},
        FieldDecoder::Bytes{},
        FieldDecoder::Signed16{},
        FieldDecoder::Unsigned8{},
        FieldDecoder::Unsigned32{},
        FieldDecoder::Vector{enc(VarEncoder::Coord), 3},
        FieldDecoder::Vector{enc(VarEncoder::Normal), 3},
        FieldDecoder::Vector{enc(kNone, 32), 2},
        FieldDecoder::Unsigned64{enc(kNone)},
        FieldDecoder::Float{enc(VarEncoder::Coord)},
        FieldDecoder::Float{enc(VarEncoder::Simtime)},
        FieldDecoder::Float{enc(kNone, 10, -4.0f, 4.0f, QuantizedFloatFlags::EncodeZero)},
        FieldDecoder::QuantizedFloat{QuantizedFloat(0, 12, 0.0f, 1.0f)},
        FieldDecoder::QAngle{enc(kNone, 0)},
        FieldDecoder::QAngle{enc(VarEncoder::QAnglePrecise)},
        FieldDecoder::PolymorphicPointer{},
    };
    for (int round = 0; round < 2000; ++round) {
        // 0 to 23 bytes, so reads run into the end of the data at many positions.
        Data data(static_cast<std::size_t>(round % 24));
        for (auto& b : data) b = next();
        {
            BitReader fast(data);
            BitReader reference(data);
            // Ten coords per round, often more than short data holds, so the end-of-data path is
            // compared too.
            for (int i = 0; i < 10; ++i) {
                const float a = FieldDecoder::decode_coord(fast);
                const float b = reference_coord(reference);
                ASSERT_EQ(bits_of(a), bits_of(b)) << "round " << round << ", coord " << i;
                ASSERT_EQ(fast.bits_left(), reference.bits_left());
            }
        }
        for (const FieldDecoder& d : decoders) {
            BitReader r(data);
            const FieldValue v = d.decode(r);
            // A string start for float results and a float start for all others.
            const FieldValue other =
                v.kind() == FieldValue::Kind::Float ? FieldValue("old") : FieldValue(1.0f);
            for (const FieldValue& start : {v, other}) {
                BitReader r2(data);
                FieldValue out = start;
                d.decode_into(r2, out);
                ASSERT_TRUE(bit_equal(out, v)) << out.to_string() << " vs " << v.to_string();
                ASSERT_EQ(r2.bits_left(), r.bits_left());
            }
        }
    }
}

// A fault leaves the value decode_into was given as it was.
TEST(FieldDecoder, DecodeIntoKeepsTheValueOnAFault) {
    Data long_text(513, 'a');
    long_text.push_back(0);
    BitReader r(long_text);
    FieldValue out("kept");
    EXPECT_THROW(FieldDecoder(FieldDecoder::String{}).decode_into(r, out), InternalFault);
    // The whole value must match, so even a partial overwrite before the fault would fail here.
    EXPECT_EQ(out, FieldValue("kept"));
}

TEST(FieldValue, TextForm) {
    // Each kind is shown by name around its value. Strings are quoted with inner quotes escaped,
    // floats keep a fractional part, and -0.0 keeps its sign.
    EXPECT_EQ(FieldValue(true).to_string(), "Boolean(true)");
    EXPECT_EQ(FieldValue("a\"b").to_string(), "String(\"a\\\"b\")");
    EXPECT_EQ(FieldValue(1.0f).to_string(), "Float(1.0)");
    EXPECT_EQ(FieldValue(V2{1.5f, -0.0f}).to_string(), "Vector2D([1.5, -0.0])");
    EXPECT_EQ(FieldValue(std::int8_t{-106}).to_string(), "Signed8(-106)");
    EXPECT_EQ(FieldValue(std::uint64_t{18446744073709551615u}).to_string(),
              "Unsigned64(18446744073709551615)");
}

}  // namespace
}  // namespace trevane
