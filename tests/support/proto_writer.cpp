/*
 * Implements ProtoWriter as an append-only byte buffer: each field call writes a key through
 * raw_key and then the value in its wire form, so bytes appear in call order. Every typed field
 * reduces to the varint, little-endian fixed or length-delimited form, produced by the two local
 * helpers. The packed fields build their values in a separate ProtoWriter and then write that
 * buffer as one length-delimited field.
 */
#include "support/proto_writer.hpp"

#include <bit>
#include <stdexcept>

namespace plova::testing {
namespace {

// Emits 7 bits at a time, low group first, with the high bit set on every byte but the last. For
// example, 300 gives 0xAC then 0x02.
void put_varint(Bytes& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

// Byte i holds bits 8i to 8i+7, so only the low size bytes of value are written.
void put_le(Bytes& out, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Maps 0, -1, 1, -2 to 0, 1, 2, 3: the bits are shifted left one place, and every bit is flipped
// when the value is negative.
std::uint32_t zigzag32(std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    return (bits << 1) ^ (value < 0 ? 0xFFFFFFFFu : 0u);
}

}  // namespace

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes encode_varint(std::uint64_t value) {
    Bytes out;
    put_varint(out, value);
    return out;
}

ProtoWriter& ProtoWriter::raw_key(std::uint64_t field_number, WireType wire) {
    // The key is field_number shifted left by 3, so a number at or above 2^61 would lose its high
    // bits and is refused. Smaller numbers, 0 included, are written as given.
    if (field_number >> 61 != 0) {
        throw std::invalid_argument("ProtoWriter: field number does not fit a 64-bit key");
    }
    put_varint(out_, field_number << 3 | static_cast<std::uint64_t>(wire));
    return *this;
}

ProtoWriter& ProtoWriter::raw_varint(std::uint64_t value) {
    put_varint(out_, value);
    return *this;
}

ProtoWriter& ProtoWriter::raw_bytes(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
}

ProtoWriter& ProtoWriter::varint_field(std::uint64_t field_number, std::uint64_t value) {
    return raw_key(field_number, WireType::Varint).raw_varint(value);
}

ProtoWriter& ProtoWriter::int32_field(std::uint64_t field_number, std::int32_t value) {
    return varint_field(field_number, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

ProtoWriter& ProtoWriter::sint32_field(std::uint64_t field_number, std::int32_t value) {
    return varint_field(field_number, zigzag32(value));
}

ProtoWriter& ProtoWriter::bool_field(std::uint64_t field_number, bool value) {
    return varint_field(field_number, value ? 1 : 0);
}

ProtoWriter& ProtoWriter::fixed32_field(std::uint64_t field_number, std::uint32_t value) {
    raw_key(field_number, WireType::ThirtyTwoBit);
    put_le(out_, value, 4);
    return *this;
}

ProtoWriter& ProtoWriter::float_field(std::uint64_t field_number, float value) {
    return fixed32_field(field_number, std::bit_cast<std::uint32_t>(value));
}

ProtoWriter& ProtoWriter::fixed64_field(std::uint64_t field_number, std::uint64_t value) {
    raw_key(field_number, WireType::SixtyFourBit);
    put_le(out_, value, 8);
    return *this;
}

ProtoWriter& ProtoWriter::bytes_field(std::uint64_t field_number,
                                      std::span<const std::uint8_t> value) {
    // The length prefix is the byte count of value, written as a varint ahead of the bytes
    // themselves.
    return raw_key(field_number, WireType::LengthDelimited)
        .raw_varint(value.size())
        .raw_bytes(value);
}

ProtoWriter& ProtoWriter::string_field(std::uint64_t field_number, std::string_view value) {
    return bytes_field(field_number, bytes_of(value));
}

ProtoWriter& ProtoWriter::message_field(std::uint64_t field_number, const ProtoWriter& message) {
    // The nested message is written as its bytes at this moment, so later calls on it do not
    // change this record.
    return bytes_field(field_number, message.out_);
}

ProtoWriter& ProtoWriter::packed_int32_field(std::uint64_t field_number,
                                             const std::vector<std::int32_t>& values) {
    // The values go into run without keys, and the whole of run then becomes one field. An empty
    // list still writes the key and a zero length.
    ProtoWriter run;
    for (const std::int32_t value : values) {
        run.raw_varint(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
    }
    return bytes_field(field_number, run.out_);
}

ProtoWriter& ProtoWriter::packed_sint32_field(std::uint64_t field_number,
                                              const std::vector<std::int32_t>& values) {
    ProtoWriter run;
    for (const std::int32_t value : values) {
        run.raw_varint(zigzag32(value));
    }
    return bytes_field(field_number, run.out_);
}

}  // namespace plova::testing
