// The entity fixtures against the library's readers: random paths survive the
// field-path encoder, and every value encoder reads back through its decoder.

#include "support/entity_writer.hpp"

#include <gtest/gtest.h>

#include <random>

#include "entity/field/decoder.hpp"
#include "stream/reader/field.hpp"

namespace trevane {
namespace {

using plova::testing::BitWriter;
using plova::testing::EncodedValue;
using plova::testing::PathComponents;
using plova::testing::write_field_paths;
namespace value = plova::testing::field_value;

// Seeds the generator with a fixed 7 so every run encodes the same 200 rounds; each round writes 1
// to 50 paths of 1 to 7 components through write_field_paths and expects FieldPathReader to return
// them all, in order.
TEST(FieldPathEncoder, RandomPathsReadBack) {
    std::mt19937 rng(7);
    FieldPathReader reader;
    for (int round = 0; round < 200; ++round) {
        std::vector<PathComponents> paths(1 + rng() % 50);
        for (auto& p : paths) {
            p.resize(1 + rng() % 7);
            for (auto& c : p) {
                // Mostly small indices, some anywhere in 16 bits.
                c = static_cast<std::int16_t>(rng() % 4 == 0 ? rng() : rng() % 12);
            }
        }
        BitWriter w;
        write_field_paths(w, paths);
        const auto data = w.bytes();
        BitReader r(data);
        // read_paths must report exactly as many paths as were written before any slot is
        // compared.
        ASSERT_EQ(reader.read_paths(r), paths.size());
        // The reader must stop exactly where the writer stopped, so only the zero padding that
        // rounds the last byte up remains: 42 written bits fill 6 bytes and leave 6 bits.
        EXPECT_EQ(r.bits_left(), 8 * data.size() - w.bit_length());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            // Slot i holds the i-th path read; its view is copied into PathComponents so the
            // comparison covers the length as well as each component.
            const auto got = reader.slots()[i].view();
            EXPECT_EQ(PathComponents(got.begin(), got.end()), paths[i]) << "round " << round;
        }
    }
}

// Builds a FieldEncoding with only the encoder and the bit count set; every other member keeps its
// default.
FieldEncoding encoding(VarEncoder encoder, std::uint32_t bit_count) {
    FieldEncoding e;
    e.encoder = encoder;
    e.bit_count = bit_count;
    return e;
}

// Each case writes one value and then a 6-bit marker 0x2D. The decoder must produce the fixture's
// expected value and leave the reader right at the marker, so a decoder that reads one bit too few
// or too many fails even when the value looks right.
TEST(FieldValueWriter, EveryEncoderReadsBackThroughItsDecoder) {
    struct Case {
        const char* name;
        FieldDecoder decoder;
        EncodedValue value;
    };
    // plain is no variable encoder at 32 bits, coord the coord encoder with no bit count; several
    // cases below share them.
    const FieldEncoding plain = encoding(VarEncoder::None, 32);
    const FieldEncoding coord = encoding(VarEncoder::Coord, 0);
    // The cases probe edges: the smallest s8, s16 and s32, the largest unsigned values, an empty
    // string, a multibyte UTF-8 string and a zero coord.
    const Case cases[] = {
        {"bool", FieldDecoder::Boolean{}, value::boolean(true)},
        {"string", FieldDecoder::String{}, value::string("h\xC3\xA9llo")},
        {"empty string", FieldDecoder::String{}, value::string("")},
        {"s8", FieldDecoder::Signed8{}, value::signed8(-128)},
        {"s16", FieldDecoder::Signed16{}, value::signed16(-30000)},
        {"s32", FieldDecoder::Signed32{}, value::signed32(-2147483647 - 1)},
        {"u8", FieldDecoder::Unsigned8{}, value::unsigned8(255)},
        {"u16", FieldDecoder::Unsigned16{}, value::unsigned16(65535)},
        {"u32", FieldDecoder::Unsigned32{}, value::unsigned32(0xFFFFFFFF)},
        {"u64", FieldDecoder::Unsigned64{plain}, value::unsigned64(0xFFFFFFFFFFFFFFFF)},
        {"fixed64", FieldDecoder::Unsigned64{encoding(VarEncoder::Fixed64, 0)},
         value::fixed64(0x0123456789ABCDEF)},
        {"float32", FieldDecoder::Float{plain}, value::float32(-1.5e-7f)},
        {"coord", FieldDecoder::Float{coord}, value::coord(-16383.96875f)},
        {"coord zero", FieldDecoder::Float{coord}, value::coord(0.0f)},
        {"coord fraction", FieldDecoder::Float{coord}, value::coord(0.25f)},
        {"simtime", FieldDecoder::Float{encoding(VarEncoder::Simtime, 0)}, value::simtime(12345)},
        {"vector float32", FieldDecoder::Vector{plain, 3},
         value::vector_float32({1.f, -2.f, 3.5f})},
        {"vector2 coord", FieldDecoder::Vector{coord, 2}, value::vector_coord({10.5f, -0.03125f})},
        {"qangle coord", FieldDecoder::QAngle{encoding(VarEncoder::None, 0)},
         value::qangle_coord(90.0f, 0.0f, -45.5f)},
        {"polymorphic", FieldDecoder::PolymorphicPointer{}, value::polymorphic_pointer(false, 16)},
    };
    for (const Case& c : cases) {
        BitWriter w;
        c.value.write(w);
        w.bits(0x2D, 6);
        const auto data = w.bytes();
        BitReader r(data);
        EXPECT_EQ(c.decoder.decode(r), c.value.expected) << c.name;
        EXPECT_EQ(r.read_bits(6), 0x2Du) << c.name;
    }
    // The coord fixture throws invalid_argument instead of writing these two values, so a coord
    // case can only hold a value it can encode.
    EXPECT_THROW(value::coord(0.01f), std::invalid_argument);
    EXPECT_THROW(value::coord(16385.0f), std::invalid_argument);
}

}  // namespace
}  // namespace trevane
