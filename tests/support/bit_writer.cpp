/*
 * Implements BitWriter's encodings on one primitive, bits(), which appends a value least
 * significant bit first into out_ while bit_length_ counts the bits written. Every other method
 * reduces to calls of bits(), except bytes(), which copies directly when the stream is byte
 * aligned. Width checks go through fits and require_fit, which throw std::invalid_argument before
 * any bits of that call are appended.
 */
#include "support/bit_writer.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace plova::testing {
namespace {

// A width of 64 or more always fits, which also keeps the shift below 64 bits. Example: fits(5, 2)
// is false because 5 >> 2 is 1.
bool fits(std::uint64_t value, unsigned n) {
    return n >= 64 || value >> n == 0;
}

void require_fit(std::uint64_t value, unsigned n, const char* what) {
    if (!fits(value, n)) {
        throw std::invalid_argument(std::string("BitWriter::") + what + ": value " +
                                    std::to_string(value) + " does not fit in " +
                                    std::to_string(n) + " bits");
    }
}

// Extra bits above the low 4 for each UbitvarForm, indexed by its selector 0 to 3. Bits34 carries
// 4 + 28 = 32 value bits, so any uint32 fits it.
constexpr unsigned kUbitvarExtra[] = {0, 4, 8, 28};

struct PathForm {
    std::uint64_t prefix;  // in reading order from bit 0
    unsigned prefix_bits;
    unsigned width;
};
// Indexed in FieldPathForm order. The prefix goes through bits(), so its bit 0 comes first: 0b100
// with 3 bits reads 0, 0, 1 in the stream, as the enum's "prefix 0 0 1" says.
constexpr PathForm kPathForms[] = {
    {0b1, 1, 2}, {0b10, 2, 4}, {0b100, 3, 10}, {0b1000, 4, 17}, {0b0000, 4, 31},
};

}  // namespace

BitWriter& BitWriter::bits(std::uint64_t value, unsigned n) {
    if (n > 64) {
        throw std::invalid_argument("BitWriter::bits: width " + std::to_string(n) + " above 64");
    }
    require_fit(value, n, "bits");
    while (n > 0) {
        // Position inside the last byte. At 0 a fresh zero byte is appended, so only the last byte
        // of out_ is ever partly filled. Example: bit_length_ 13 gives offset 5, so at most 3 bits
        // go into that byte.
        const unsigned offset = static_cast<unsigned>(bit_length_ % 8);
        if (offset == 0) {
            out_.push_back(0);
        }
        const unsigned take = std::min(8 - offset, n);
        const std::uint64_t chunk = value & ((std::uint64_t{1} << take) - 1);
        // The chunk lands at bits offset to offset + take - 1 of the last byte. The OR keeps the
        // bits already there.
        out_.back() = static_cast<std::uint8_t>(out_.back() | chunk << offset);
        value >>= take;
        n -= take;
        bit_length_ += take;
    }
    return *this;
}

BitWriter& BitWriter::boolean(bool value) {
    return bits(value ? 1 : 0, 1);
}

BitWriter& BitWriter::ubitvar(std::uint32_t value) {
    // Forms are tried smallest first, and a value above 14 bits falls through to Bits34. Example:
    // 47 does not fit 4 bits but fits 8, so Bits10 is used.
    for (const UbitvarForm form : {UbitvarForm::Bits6, UbitvarForm::Bits10, UbitvarForm::Bits14}) {
        if (fits(value, 4 + kUbitvarExtra[static_cast<int>(form)])) {
            return ubitvar(value, form);
        }
    }
    return ubitvar(value, UbitvarForm::Bits34);
}

BitWriter& BitWriter::ubitvar(std::uint32_t value, UbitvarForm form) {
    const unsigned selector = static_cast<unsigned>(form);
    const unsigned extra = kUbitvarExtra[selector];
    require_fit(value, 4 + extra, "ubitvar");
    // The 6-bit group holds the low 4 value bits, then the selector in bits 4 and 5. For 47 as
    // Bits10, this writes 15 | 1 << 4 = 31, then 47 >> 4 = 2 in 4 bits.
    bits((value & 0xF) | selector << 4, 6);
    return bits(value >> 4, extra);
}

BitWriter& BitWriter::ubitvar_field_path(std::uint32_t value) {
    for (const FieldPathForm form : {FieldPathForm::Bits2, FieldPathForm::Bits4,
                                     FieldPathForm::Bits10, FieldPathForm::Bits17}) {
        // Widths 2, 4, 10 and 17 are tried in order. Example: 5 fits 4 bits, giving prefix 0 1 and
        // then 4 value bits.
        if (fits(value, kPathForms[static_cast<int>(form)].width)) {
            return ubitvar_field_path(value, form);
        }
    }
    return ubitvar_field_path(value, FieldPathForm::Bits31);
}

BitWriter& BitWriter::ubitvar_field_path(std::uint32_t value, FieldPathForm form) {
    const PathForm& f = kPathForms[static_cast<int>(form)];
    require_fit(value, f.width, "ubitvar_field_path");
    bits(f.prefix, f.prefix_bits);
    return bits(value, f.width);
}

BitWriter& BitWriter::varint32(std::uint32_t value) {
    return varint64(value);
}

BitWriter& BitWriter::varint64(std::uint64_t value) {
    // Each pass emits 7 bits with the high bit set as a continuation flag. Example: 300 writes
    // 0xAC, then 0x02.
    while (value >= 0x80) {
        bits((value & 0x7F) | 0x80, 8);
        value >>= 7;
    }
    return bits(value, 8);
}

BitWriter& BitWriter::signed_varint32(std::int32_t value) {
    const auto raw = static_cast<std::uint32_t>(value);
    // The shift frees bit 0, and the XOR with all ones for negatives makes the zig-zag code.
    // Example: -1 gives 0xFFFFFFFE ^ 0xFFFFFFFF = 1, and -2 gives 3.
    return varint32((raw << 1) ^ (value < 0 ? 0xFFFFFFFFu : 0u));
}

BitWriter& BitWriter::bytes(std::span<const std::uint8_t> data) {
    // When aligned, bytes are appended with no shifting. Otherwise each byte straddles two output
    // bytes through bits().
    if (bit_length_ % 8 == 0) {
        out_.insert(out_.end(), data.begin(), data.end());
        bit_length_ += 8 * static_cast<std::uint64_t>(data.size());
        return *this;
    }
    for (const std::uint8_t byte : data) {
        bits(byte, 8);
    }
    return *this;
}

BitWriter& BitWriter::string(std::string_view text) {
    bytes(bytes_of(text));
    // The zero terminator follows the text. A zero byte inside the text is written unchanged.
    return bits(0, 8);
}

}  // namespace plova::testing
