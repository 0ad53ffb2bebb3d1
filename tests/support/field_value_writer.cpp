/*
 * Builds value fixtures, each pairing a deferred bit writer with the value a field decoder should
 * return for those bits. Every factory captures its input by value in a lambda stored as
 * EncodedValue::write, so a test can write the bits later, into any BitWriter, as often as it
 * likes. The factories that can reject a value (string, coord, the vectors and the angle) check it
 * when the fixture is built, so a bad fixture throws before any bits exist. write_coord holds the
 * one coord bit layout shared by coord, vector_coord and qangle_coord.
 */
#include "support/field_value_writer.hpp"

#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace plova::testing {

using trevane::FieldText;
using trevane::FieldValue;

// Splits the magnitude into a whole part and a fraction counted in 32nds. For example, 12.5 gives
// whole 12 and thirty_seconds 16, so the bits are 1, 1, the sign, 14 bits of 11 and 5 bits of 16.
void write_coord(BitWriter& out, float value) {
    const bool negative = std::signbit(value);
    const float magnitude = std::fabs(value);
    const float whole = std::floor(magnitude);
    const float thirty_seconds = (magnitude - whole) * 32.0f;
    // The comparison is negated so that NaN also fails it, because every comparison with NaN is
    // false; infinity fails on the bound. A value such as 0.1 fails because 0.1 * 32 is not whole.
    // 16384 itself passes and is written as 14 bits of 16383.
    if (!(magnitude <= 16384.0f) || thirty_seconds != std::floor(thirty_seconds)) {
        throw std::invalid_argument("write_coord: " + std::to_string(value) +
                                    " is not a whole number of 32nds up to 16,384");
    }
    // Both casts are exact: whole is at most 16384, and thirty_seconds is a whole number from 0 to
    // 31.
    const auto i = static_cast<std::uint32_t>(whole);
    const auto f = static_cast<std::uint32_t>(thirty_seconds);
    out.boolean(i != 0).boolean(f != 0);
    if (i == 0 && f == 0) {
        // Two zero bits read as +0.0; a -0.0 needs the fraction form with f = 0.
        if (negative) throw std::invalid_argument("write_coord: -0.0 has no short form");
        return;
    }
    // The sign bit is written only when at least one part is nonzero.
    out.boolean(negative);
    // The integer is stored minus one because has_int already says it is nonzero, so 14 bits cover
    // 1 to 16384.
    if (i != 0) out.bits(i - 1, 14);
    if (f != 0) out.bits(f, 5);
}

namespace field_value {

EncodedValue boolean(bool value) {
    return {[value](BitWriter& w) { w.boolean(value); }, FieldValue(value)};
}

// A zero byte inside the text would end it early in the stream, so the decoder could not give back
// the full text.
EncodedValue string(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        throw std::invalid_argument("field_value::string: a zero byte ends the text");
    }
    // The lambda keeps its own copy because the string_view may not outlive the fixture.
    std::string owned(text);
    return {[owned](BitWriter& w) { w.string(owned); }, FieldValue(FieldText(owned))};
}

// All three signed widths write the same zig-zag varint32, while the expected value is built from
// the argument in its own type.
EncodedValue signed8(std::int8_t value) {
    return {[value](BitWriter& w) { w.signed_varint32(value); }, FieldValue(value)};
}
EncodedValue signed16(std::int16_t value) {
    return {[value](BitWriter& w) { w.signed_varint32(value); }, FieldValue(value)};
}
EncodedValue signed32(std::int32_t value) {
    return {[value](BitWriter& w) { w.signed_varint32(value); }, FieldValue(value)};
}
// The unsigned 8, 16 and 32-bit widths all share a plain varint32.
EncodedValue unsigned8(std::uint8_t value) {
    return {[value](BitWriter& w) { w.varint32(value); }, FieldValue(value)};
}
EncodedValue unsigned16(std::uint16_t value) {
    return {[value](BitWriter& w) { w.varint32(value); }, FieldValue(value)};
}
EncodedValue unsigned32(std::uint32_t value) {
    return {[value](BitWriter& w) { w.varint32(value); }, FieldValue(value)};
}
// unsigned64 and fixed64 take the same input but write different bits: a varint64 here, and 64 raw
// bits in fixed64 below.
EncodedValue unsigned64(std::uint64_t value) {
    return {[value](BitWriter& w) { w.varint64(value); }, FieldValue(value)};
}
EncodedValue fixed64(std::uint64_t value) {
    return {[value](BitWriter& w) { w.bits(value, 64); }, FieldValue(value)};
}

// The raw pattern is taken with bit_cast, so -0.0 and NaN payloads are written exactly as given.
EncodedValue float32(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return {[bits](BitWriter& w) { w.bits(bits, 32); }, FieldValue(value)};
}

// The scratch writer exists only to run write_coord's checks, and its bits are discarded.
EncodedValue coord(float value) {
    BitWriter check;
    write_coord(check, value);  // throws now rather than when written
    return {[value](BitWriter& w) { write_coord(w, value); }, FieldValue(value)};
}

EncodedValue simtime(std::uint32_t thirtieths) {
    // The expected value is the single-precision quotient; for example, 45 thirtieths give 1.5f.
    const float value = static_cast<float>(thirtieths) / 30.0f;
    return {[thirtieths](BitWriter& w) { w.varint32(thirtieths); }, FieldValue(value)};
}

namespace {

// The count of components picks the expected Vector2D, 3D or 4D, and any other count throws. The
// list is copied into a vector because the initializer_list's storage ends with the call. The
// writer then emits each component in order through write_one.
template <class Write>
EncodedValue vector_of(std::initializer_list<float> components, Write write_one) {
    const std::vector<float> c(components);
    FieldValue expected;
    if (c.size() == 2) {
        expected = FieldValue(FieldValue::Vector2D{c[0], c[1]});
    } else if (c.size() == 3) {
        expected = FieldValue(FieldValue::Vector3D{c[0], c[1], c[2]});
    } else if (c.size() == 4) {
        expected = FieldValue(FieldValue::Vector4D{c[0], c[1], c[2], c[3]});
    } else {
        throw std::invalid_argument("field_value::vector: 2 to 4 components");
    }
    return {[c, write_one](BitWriter& w) {
                for (float v : c) write_one(w, v);
            },
            expected};
}

}  // namespace

EncodedValue vector_float32(std::initializer_list<float> components) {
    return vector_of(components,
                     [](BitWriter& w, float v) { w.bits(std::bit_cast<std::uint32_t>(v), 32); });
}

EncodedValue vector_coord(std::initializer_list<float> components) {
    // coord is called only for its checks, so a bad component throws before the lambda is built.
    for (float v : components) coord(v);  // validates each
    return vector_of(components, [](BitWriter& w, float v) { write_coord(w, v); });
}

// A component of +0.0 is left out through its presence bit, so a -0.0 would read back as +0.0 and
// is refused. Only the nonzero components go through coord's checks.
EncodedValue qangle_coord(float x, float y, float z) {
    for (float v : {x, y, z}) {
        if (v == 0.0f && std::signbit(v)) {
            throw std::invalid_argument("field_value::qangle_coord: -0.0 cannot be left out");
        }
        if (v != 0.0f) coord(v);
    }
    return {[x, y, z](BitWriter& w) {
                // The three presence bits come first, then a coord value for each present
                // component in x, y, z order. For example, (0, 90, 0) gives the bits 0, 1, 0 and
                // then a single coord of 90.
                w.boolean(x != 0.0f).boolean(y != 0.0f).boolean(z != 0.0f);
                for (float v : {x, y, z}) {
                    if (v != 0.0f) write_coord(w, v);
                }
            },
            FieldValue(FieldValue::Vector3D{x, y, z})};
}

EncodedValue polymorphic_pointer(bool value, std::uint32_t dropped) {
    // The dropped ubitvar follows the bit in the stream but plays no part in the expected value.
    return {[value, dropped](BitWriter& w) { w.boolean(value).ubitvar(dropped); },
            FieldValue(value)};
}

}  // namespace field_value
}  // namespace plova::testing
