/*
 * encode_record walks a record's field table and hands each present value to encode_value, which
 * picks the wire type at compile time from the field's kind and recurses back into encode_record
 * for nested messages. Bytes are only appended to the caller's buffer, never cleared.
 */
#pragma once
// A canonical encoder for the decoder's records, walking the same field tables: each
// present field in table order, repeated values one occurrence each. Two records that
// encode to the same bytes hold the same values (floats compared by their bits, so a
// NaN equals itself), which is what the record fuzz target compares.

#include <bit>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <vector>

#include "proto/decoder.hpp"

namespace plova::fuzzing {

using trevane::proto::Kind;

// Base-128 varint, low seven bits first, with the high bit marking that another byte follows: 300
// becomes AC 02, and 0 becomes a single 00 byte.
inline void put_varint(std::vector<std::uint8_t>& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

// Writes the low `bytes` bytes of v, least significant first; any higher bytes are dropped.
inline void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Declared ahead so that the Message branch of encode_value can recurse into it.
template <class R>
void encode_record(const R& record, std::vector<std::uint8_t>& out);

template <Kind K, class V>
void encode_value(std::uint32_t number, const V& value, std::vector<std::uint8_t>& out) {
    // A key is the field number shifted left three bits with the wire type below it: field 2 with
    // wire type 2 is 0x12.
    auto key = [&](unsigned wire) { put_varint(out, std::uint64_t{number} << 3 | wire); };
    if constexpr (K == Kind::Int32) {
        key(0);
        // Sign-extends to 64 bits first, so -1 takes ten bytes, as a negative int32 does in the
        // protobuf wire format.
        put_varint(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
    } else if constexpr (K == Kind::SInt32) {
        key(0);
        const auto n = static_cast<std::uint32_t>(value);
        // Zigzag mapping: -1 becomes 1, 1 becomes 2, and -2 becomes 3.
        put_varint(out, (n << 1) ^ (0u - (n >> 31)));
    } else if constexpr (K == Kind::UInt32 || K == Kind::UInt64) {
        key(0);
        put_varint(out, value);
    } else if constexpr (K == Kind::Bool) {
        key(0);
        put_varint(out, value ? 1 : 0);
    } else if constexpr (K == Kind::Fixed64) {
        key(1);
        put_le(out, value, 8);
    } else if constexpr (K == Kind::Float) {
        key(5);
        // Bit-cast so that NaN payloads survive unchanged.
        put_le(out, std::bit_cast<std::uint32_t>(value), 4);
    } else if constexpr (K == Kind::String || K == Kind::Bytes || K == Kind::BytesView) {
        key(2);
        put_varint(out, value.size());
        out.insert(out.end(), value.begin(), value.end());
    } else {
        static_assert(K == Kind::Message);
        // Encoded into its own buffer first, because its length must be written before it.
        std::vector<std::uint8_t> nested;
        encode_record(value, nested);
        key(2);
        put_varint(out, nested.size());
        out.insert(out.end(), nested.begin(), nested.end());
    }
}

// Lets encode_record tell repeated slots from optional ones.
template <class V>
struct IsVector : std::false_type {};
template <class V>
struct IsVector<std::vector<V>> : std::true_type {};

template <class R>
void encode_record(const R& record, std::vector<std::uint8_t>& out) {
    std::apply(
        [&](const auto&... def) {
            (
                [&](const auto& d) {
                    using D = std::remove_cvref_t<decltype(d)>;
                    const auto& slot = record.*(D::member);
                    using Slot = std::remove_cvref_t<decltype(slot)>;
                    if constexpr (IsVector<Slot>::value) {
                        // Each element gets its own key; nothing is packed.
                        for (const auto& v : slot) encode_value<D::kind>(d.number, v, out);
                    } else {
                        // A slot that tests false is absent and writes nothing.
                        if (slot) encode_value<D::kind>(d.number, *slot, out);
                    }
                }(def),
                ...);
        },
        R::field_table());
}

}  // namespace plova::fuzzing
