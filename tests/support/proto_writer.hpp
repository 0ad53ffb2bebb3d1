#pragma once
// A small Protocol Buffers wire-format encoder for fixtures. It writes exactly the
// fields it is told to, in call order, so a test can also state fields twice, out
// of order, or malformed through the raw escape hatches.
//
//   const Bytes record = ProtoWriter()
//                            .int32_field(2, 640)
//                            .message_field(4, ProtoWriter().packed_int32_field(1, {1, 2}))
//                            .bytes();

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace plova::testing {

using Bytes = std::vector<std::uint8_t>;

// The bytes of a text, without a terminating zero.
Bytes bytes_of(std::string_view text);

// Wire types by their numbers; 6 and 7 are invalid and reachable as WireType{6}.
enum class WireType : std::uint8_t {
    Varint = 0,
    SixtyFourBit = 1,
    LengthDelimited = 2,
    StartGroup = 3,
    EndGroup = 4,
    ThirtyTwoBit = 5,
};

class ProtoWriter {
public:
    ProtoWriter& varint_field(std::uint64_t field_number, std::uint64_t value);
    // Negative values are sign-extended to 64 bits, so they take 10 bytes.
    ProtoWriter& int32_field(std::uint64_t field_number, std::int32_t value);
    ProtoWriter& sint32_field(std::uint64_t field_number, std::int32_t value);
    ProtoWriter& bool_field(std::uint64_t field_number, bool value);
    ProtoWriter& fixed32_field(std::uint64_t field_number, std::uint32_t value);
    ProtoWriter& float_field(std::uint64_t field_number, float value);
    ProtoWriter& fixed64_field(std::uint64_t field_number, std::uint64_t value);
    ProtoWriter& bytes_field(std::uint64_t field_number, std::span<const std::uint8_t> value);
    ProtoWriter& string_field(std::uint64_t field_number, std::string_view value);
    ProtoWriter& message_field(std::uint64_t field_number, const ProtoWriter& message);
    // One length-delimited run holding every value.
    ProtoWriter& packed_int32_field(std::uint64_t field_number,
                                    const std::vector<std::int32_t>& values);
    ProtoWriter& packed_sint32_field(std::uint64_t field_number,
                                     const std::vector<std::int32_t>& values);

    // Escape hatches for malformed records: a key (field_number << 3 | wire) with any
    // field number, even 0 or one whose key exceeds 32 bits; a bare varint; bare bytes.
    ProtoWriter& raw_key(std::uint64_t field_number, WireType wire);
    ProtoWriter& raw_varint(std::uint64_t value);
    ProtoWriter& raw_bytes(std::span<const std::uint8_t> bytes);

    Bytes bytes() const { return out_; }
    std::size_t size() const { return out_.size(); }

private:
    Bytes out_;
};

// The record (message) encoding of a varint: 7-bit groups, low group first, up to 10 bytes.
Bytes encode_varint(std::uint64_t value);

}  // namespace plova::testing
