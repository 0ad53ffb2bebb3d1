/*
 * Holds the out-of-line and cold steps of the record decoder. These are the texts of decode
 * errors, varints too long for the inline reader, the skipping of unknown fields with groups
 * nested inside them, and the strict UTF-8 check of string values. A failing step records its
 * error in Input::error and returns false. fail_in then adds record.field context as the failure
 * unwinds through the enclosing records, so it needs an error already set. check_value_limit alone
 * does not fail softly: it ends in internal_fault.
 */
#include "proto/decoder.hpp"

#include <bit>
#include <cstring>

#include "fault.hpp"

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
    // Reached only for a value outside the six enumerators, which read_key never produces.
    return "?";
}

namespace detail {
namespace {

// Replaces any earlier error and reserves room for the context fail_in adds.
[[gnu::cold, gnu::noinline]] bool fail_text(Input& in, std::string description) {
    in.error.emplace(DecodeError{std::move(description), {}});
    in.error->stack.reserve(4);  // deeper than any schema of ours nests
    return false;
}

bool skip_bytes(Input& in, std::uint64_t length) {
    // Comparing against remaining() before moving pos keeps a huge length from moving the pointer
    // past the end.
    if (length > in.remaining()) return fail(in, "buffer underflow");
    in.pos += length;
    return true;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const std::uint8_t* p, const std::uint8_t* end) {
    while (p != end) {
        // Eight ASCII bytes at a time: no byte of the word has its high bit set.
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
        // C0 and C1 are excluded because they could only start overlong two-byte forms; F5 and
        // above would encode past U+10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            follow = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            follow = 2;
            // E0 needs A0 or more to exclude overlong three-byte forms, and ED caps at 9F to
            // exclude surrogates. Thus ED A0 80, which would be U+D800, fails. F0 and F4 narrow
            // the four-byte range in the same way.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            follow = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // The lead byte needs `follow` bytes after it: E2 with only one byte after it fails here.
        if (end - p <= follow) return false;
        // Only the first continuation byte has the narrowed range; the others take any of 80 to
        // BF.
        if (p[1] < low || p[1] > high) return false;
        for (std::ptrdiff_t i = 2; i <= follow; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
        }
        p += follow + 1;
    }
    return true;
}

}  // namespace

void check_value_limit(const Input& in, const std::uint8_t* value_end) {
    // Past the limit lie more zeros than the file can stand for, so this is a fault rather than a
    // decode error.
    if (value_end > in.value_limit) [[unlikely]] {
        internal_fault("a record value runs far past the end of the data the file holds");
    }
}

bool fail(Input& in, const char* description) {
    return fail_text(in, description);
}

bool fail_key(Input& in, std::uint64_t key) {
    // Checked in read_key's order. What remains after the first two tests is a key below 8, which
    // is field number 0.
    if (key > 0xFFFFFFFFu) return fail_text(in, "invalid key value: " + std::to_string(key));
    const auto type = static_cast<std::uint32_t>(key & 7);
    if (type > 5) return fail_text(in, "invalid wire type value: " + std::to_string(type));
    return fail(in, "invalid tag value: 0");
}

bool fail_in(Input& in, std::string_view record, std::string_view field) {
    // Precondition: a fail step has already set in.error.
    in.error->stack.emplace_back(record, field);
    return false;
}

bool fail_wire(Input& in, WireType actual, WireType expected) {
    return fail_text(in, std::string("invalid wire type: ") + wire_type_name(actual) +
                             " (expected " + wire_type_name(expected) + ")");
}

bool read_varint_slow(Input& in, std::uint64_t& out) {
    std::uint64_t value = 0;
    if (in.remaining() >= 10) {
        // All ten bytes a varint may take are there: no end checks.
        const std::uint8_t* p = in.pos;
        for (unsigned i = 0; i < 9; ++i) {
            const std::uint8_t byte = p[i];
            // The shift reaches 56 at the ninth byte, which supplies bits 56 to 62.
            value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
            if (byte < 0x80) {
                in.pos = p + i + 1;
                out = value;
                return true;
            }
        }
        // The tenth byte holds bit 63 alone.
        if (p[9] > 1) {
            // pos moves past all ten bytes even on failure.
            in.pos = p + 10;
            return fail(in, "invalid varint");
        }
        in.pos = p + 10;
        out = value | static_cast<std::uint64_t>(p[9]) << 63;
        return true;
    }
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

bool skip_field(Input& in, WireType wire, std::uint32_t number, int budget) {
    // Each group level spends one unit of the budget shared with nested records.
    if (budget == 0) return fail(in, "recursion limit reached");
    std::uint64_t value = 0;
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
                    // The end tag must close this group's own number; an inner group's end is
                    // consumed by the recursive call.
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

bool check_utf8(Input& in, std::span<const std::uint8_t> bytes) {
    if (valid_utf8(bytes.data(), bytes.data() + bytes.size())) return true;
    return fail(in, "invalid string value: data is not UTF-8 encoded");
}

}  // namespace detail
}  // namespace trevane::proto
