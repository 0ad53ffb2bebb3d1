#pragma once
// Field-value fixtures: the bits of one value as a field's decoder reads it, paired
// with the value the decoder must give back.
//
//   BitWriter w;
//   const EncodedValue v = field_value::coord(-12.5f);
//   v.write(w);  // has_int, has_frac, sign, 14 bits of 11, 5 bits of 16
//   ... decode, then EXPECT_EQ(decoded, v.expected);
//
// Each encoder states the decoder it pairs with. Only encodings with an exact inverse
// are offered; an encoder given a value it cannot represent exactly throws
// std::invalid_argument, so a broken fixture fails loudly.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string_view>

#include "entity/field/value.hpp"
#include "support/bit_writer.hpp"

namespace plova::testing {

struct EncodedValue {
    std::function<void(BitWriter&)> write;
    trevane::FieldValue expected;
};

namespace field_value {

// Boolean: one bit.
EncodedValue boolean(bool value);
// String (CUtlString and the like): the bytes and a zero byte; no zero inside.
EncodedValue string(std::string_view text);
// Signed8/16/32: the zig-zag varint of the value.
EncodedValue signed8(std::int8_t value);
EncodedValue signed16(std::int16_t value);
EncodedValue signed32(std::int32_t value);
// Unsigned8/16/32 and the element counts of arrays: a varint32.
EncodedValue unsigned8(std::uint8_t value);
EncodedValue unsigned16(std::uint16_t value);
EncodedValue unsigned32(std::uint32_t value);
// Unsigned64 without the Fixed64 encoder: a varint64; with it: 64 raw bits.
EncodedValue unsigned64(std::uint64_t value);
EncodedValue fixed64(std::uint64_t value);
// Float with bit_count 32 and no Coord/Simtime/Runetime encoder: the 32-bit pattern.
EncodedValue float32(float value);
// Float with encoder Coord: has_int, has_frac, sign, 14 bits of (integer - 1), 5 bits
// of the fraction in 32nds. The value must be a whole number of 32nds below 16,385.
EncodedValue coord(float value);
// Float with encoder Simtime: a varint v with v / 30 == value in single precision.
EncodedValue simtime(std::uint32_t thirtieths);
// Vector of dimension 2 to 4 whose components are float32 or coord values.
EncodedValue vector_float32(std::initializer_list<float> components);
EncodedValue vector_coord(std::initializer_list<float> components);
// QAngle with bit_count 0 and no pitch/yaw encoder: three presence bits (a component
// of +0.0 is left out), then a coord value for each present component.
EncodedValue qangle_coord(float x, float y, float z);
// PolymorphicPointer: the bit, then a ubitvar that the decoder drops.
EncodedValue polymorphic_pointer(bool value, std::uint32_t dropped = 0);

}  // namespace field_value

// The bits of a coord value alone.
void write_coord(BitWriter& out, float value);

}  // namespace plova::testing

namespace trevane {
// How test assertions print a value.
inline void PrintTo(const FieldValue& value, std::ostream* os) {
    *os << value.to_string();
}
}  // namespace trevane
