#pragma once
// Packs bits least significant bit first, the inverse of the library's bit reader:
// bit k of the stream is bit (k mod 8) of byte (k div 8), and a value of n bits is
// written from its bit 0 up. Used for packet data, serializer blobs, string-table
// entry streams and entity streams.
//
//   BitWriter w;
//   w.ubitvar(47).varint32(3).bytes(payload);  // one network message header + payload
//   const Bytes data = w.bytes();                // last byte padded with zeros
//
// Misuse (a value that does not fit its width, a width above 64) throws
// std::invalid_argument, so a broken fixture fails its test loudly.

#include <cstdint>
#include <span>
#include <string_view>

#include "support/proto_writer.hpp"

namespace plova::testing {

// The four forms of a ubitvar: a 6-bit group whose bits 4 and 5 select 0, 4, 8 or
// 28 more bits above its low 4 bits.
enum class UbitvarForm : std::uint8_t {
    Bits6 = 0,
    Bits10 = 1,
    Bits14 = 2,
    Bits34 = 3,
};

// The five forms of a field-path ubitvar, by the width of the value after the prefix.
enum class FieldPathForm : std::uint8_t {
    Bits2,   // prefix 1
    Bits4,   // prefix 0 1
    Bits10,  // prefix 0 0 1
    Bits17,  // prefix 0 0 0 1
    Bits31,  // prefix 0 0 0 0
};

class BitWriter {
public:
    // The low n bits of value, n from 0 to 64; value must fit in n bits.
    BitWriter& bits(std::uint64_t value, unsigned n);
    BitWriter& boolean(bool value);
    // The shortest form that holds value.
    BitWriter& ubitvar(std::uint32_t value);
    // A chosen form, for non-shortest encodings; value must fit in it.
    BitWriter& ubitvar(std::uint32_t value, UbitvarForm form);
    // The shortest form that holds value (at most 31 bits).
    BitWriter& ubitvar_field_path(std::uint32_t value);
    BitWriter& ubitvar_field_path(std::uint32_t value, FieldPathForm form);
    // Groups of 7 bits in 8-bit bytes, low group first: at most 5 bytes for 32 bits,
    // at most 10 for 64.
    BitWriter& varint32(std::uint32_t value);
    BitWriter& varint64(std::uint64_t value);
    // Zig-zag (0 -> 0, -1 -> 1, 1 -> 2, -2 -> 3), then varint32.
    BitWriter& signed_varint32(std::int32_t value);
    // Each byte as the next 8 bits, whatever the current bit position.
    BitWriter& bytes(std::span<const std::uint8_t> data);
    // The text's bytes and a terminating zero byte.
    BitWriter& string(std::string_view text);

    // The stream so far; the bits after the last one written are zero.
    Bytes bytes() const { return out_; }
    std::uint64_t bit_length() const { return bit_length_; }

private:
    Bytes out_;
    std::uint64_t bit_length_ = 0;
};

}  // namespace plova::testing
