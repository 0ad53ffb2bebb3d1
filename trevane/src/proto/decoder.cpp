#include "proto/decoder.hpp"

#include <cstring>

namespace trevane::proto {

const char* wire_type_name(WireType wire) {
    switch (wire) {
        case WireType::Varint:
            return "Varint";
        case WireType::SixtyFourBit:
            return "SixtyFourBit";
        case WireType::LengthDelimited:
            return "LengthDelimited";
        case WireType::StartGroup:
            return "StartGroup";
        case WireType::EndGroup:
            return "EndGroup";
        case WireType::ThirtyTwoBit:
            return "ThirtyTwoBit";
    }
    return "?";
}

namespace detail {
namespace {

[[gnu::cold, gnu::noinline]] bool fail_text(Input& in, std::string description) {
    in.error.emplace(DecodeError{std::move(description), {}});
    in.error->stack.reserve(4);  // deeper than any schema of ours nests
    return false;
}

// A key: field number and wire type, validated. Inlined into the field loop, which runs
// once per field of every message.
[[gnu::always_inline]] inline bool read_key(Input& in, std::uint32_t& number, WireType& wire) {
    std::uint64_t key;
    if (!read_varint(in, key)) return false;
    if (key > 0xFFFFFFFFu) return fail_text(in, "invalid key value: " + std::to_string(key));
    const auto type = static_cast<std::uint32_t>(key & 7);
    if (type > 5) return fail_text(in, "invalid wire type value: " + std::to_string(type));
    number = static_cast<std::uint32_t>(key >> 3);
    if (number == 0) return fail(in, "invalid tag value: 0");
    wire = static_cast<WireType>(type);
    return true;
}

bool skip_bytes(Input& in, std::uint64_t length) {
    if (length > in.remaining()) return fail(in, "buffer underflow");
    in.pos += length;
    return true;
}

bool skip_field(Input& in, WireType wire, std::uint32_t number, int budget) {
    if (budget == 0) return fail(in, "recursion limit reached");
    std::uint64_t value;
    switch (wire) {
        case WireType::Varint:
            return read_varint(in, value);
        case WireType::SixtyFourBit:
            return skip_bytes(in, 8);
        case WireType::ThirtyTwoBit:
            return skip_bytes(in, 4);
        case WireType::LengthDelimited:
            return read_varint(in, value) && skip_bytes(in, value);
        case WireType::StartGroup:
            for (;;) {
                std::uint32_t inner_number = 0;
                WireType inner_wire = WireType::Varint;
                if (!read_key(in, inner_number, inner_wire)) return false;
                if (inner_wire == WireType::EndGroup) {
                    if (inner_number != number) return fail(in, "unexpected end group tag");
                    return true;
                }
                // Everything inside the group sits one level deeper.
                if (!skip_field(in, inner_wire, inner_number, budget - 1)) return false;
            }
        case WireType::EndGroup:
            return fail(in, "unexpected end group tag");
    }
    return fail(in, "invalid wire type value");  // not reached: read_key admits 0 to 5 only
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const std::uint8_t* p, const std::uint8_t* end) {
    while (p != end) {
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                p += 8;
                continue;
            }
        }
        const std::uint8_t lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        std::ptrdiff_t follow;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            follow = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            follow = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            follow = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (end - p <= follow) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::ptrdiff_t i = 2; i <= follow; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
        }
        p += follow + 1;
    }
    return true;
}

}  // namespace

bool fail(Input& in, const char* description) {
    return fail_text(in, description);
}

bool fail_wire(Input& in, WireType actual, WireType expected) {
    return fail_text(in, std::string("invalid wire type: ") + wire_type_name(actual) +
                             " (expected " + wire_type_name(expected) + ")");
}

bool read_varint_slow(Input& in, std::uint64_t& out) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < 10; ++i) {
        if (in.pos == in.end) return fail(in, "invalid varint");
        const std::uint8_t byte = *in.pos++;
        // The tenth byte holds bit 63 alone.
        if (i == 9 && byte > 1) return fail(in, "invalid varint");
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if (byte < 0x80) {
            out = value;
            return true;
        }
    }
    return fail(in, "invalid varint");  // not reached: a tenth byte of 0 or 1 ends the loop
}

namespace {

template <class T>
bool read_little_endian(Input& in, T& out) {
    if (in.remaining() < sizeof(T)) return fail(in, "buffer underflow");
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(in.pos[i]) << (8 * i);
    in.pos += sizeof(T);
    out = value;
    return true;
}

}  // namespace

bool read_fixed32(Input& in, std::uint32_t& out) {
    return read_little_endian(in, out);
}
bool read_fixed64(Input& in, std::uint64_t& out) {
    return read_little_endian(in, out);
}

bool begin_delimited(Input& in, const std::uint8_t*& limit) {
    std::uint64_t length;
    if (!read_varint(in, length)) return false;
    if (length > in.remaining()) return fail(in, "buffer underflow");
    limit = in.pos + length;
    return true;
}

bool end_delimited(Input& in, const std::uint8_t* limit) {
    if (in.pos != limit) return fail(in, "delimited length exceeded");
    return true;
}

bool read_delimited(Input& in, WireType wire, std::span<const std::uint8_t>& out) {
    if (wire != WireType::LengthDelimited) return fail_wire(in, wire, WireType::LengthDelimited);
    const std::uint8_t* limit;
    if (!begin_delimited(in, limit)) return false;
    out = {in.pos, limit};
    in.pos = limit;
    return true;
}

bool check_utf8(Input& in, std::span<const std::uint8_t> bytes) {
    if (valid_utf8(bytes.data(), bytes.data() + bytes.size())) return true;
    return fail(in, "invalid string value: data is not UTF-8 encoded");
}

bool merge_record(const RecordInfo& info, void* record, Input& in, const std::uint8_t* limit,
                  int budget) {
    while (in.pos < limit) {
        std::uint32_t number = 0;
        WireType wire = WireType::Varint;
        if (!read_key(in, number, wire)) return false;
        const FieldInfo* field = info.find(number);
        if (field == nullptr) {
            if (!skip_field(in, wire, number, budget)) return false;
            continue;
        }
        if (!field->read(record, in, wire, budget)) {
            in.error->stack.emplace_back(info.name, field->name);
            return false;
        }
    }
    return true;
}

bool merge_nested(const RecordInfo& info, void* record, Input& in, WireType wire, int budget) {
    if (wire != WireType::LengthDelimited) return fail_wire(in, wire, WireType::LengthDelimited);
    if (budget == 0) return fail(in, "recursion limit reached");
    const std::uint8_t* limit;
    if (!begin_delimited(in, limit)) return false;
    if (!merge_record(info, record, in, limit, budget - 1)) return false;
    return end_delimited(in, limit);
}

}  // namespace detail
}  // namespace trevane::proto
