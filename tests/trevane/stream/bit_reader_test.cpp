/*
 * Checks BitReader three ways: against listed examples with their expected results and positions,
 * against ReferenceReader, a plain bit-at-a-time model, over random streams and call sequences,
 * and, for append_utf8_lossy, against fixed cases and Node's TextDecoder. Both readers sit behind
 * the same Op codes, and each apply folds one call's result into an Outcome, so results of any
 * kind compare with one equality. After each call that does not fault, bits_left and has_byte_left
 * are compared as well, so a read that consumes the wrong number of bits shows at once. A fault
 * ends a sequence, and positions after it are never compared.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fault.hpp"
#include "stream/reader/slice.hpp"

namespace {

using trevane::BitReader;
using Bytes = std::vector<std::uint8_t>;

// The order must match the names in op_name, and kOpCount must equal the number of codes, since
// random operations are drawn as rng() % kOpCount.
enum class Op {
    Bits,
    Bool,
    Ubitvar,
    UbitvarFieldPath,
    Varint32,
    SignedVarint32,
    Varint64,
    U64,
    String,
    ReadBytes,
    ReadBytesInto,
    ReadBytesWith,
    SkipBytes,
    BitsAsBytes,
    Peek,
    SkipBits,
};
constexpr int kOpCount = 16;

const char* op_name(Op op) {
    static const char* const names[kOpCount] = {"read_bits",       "read_bool",
                                                "read_ubitvar",    "read_ubitvar_field_path",
                                                "read_varint32",   "read_signed_varint32",
                                                "read_varint64",   "read_u64",
                                                "read_string",     "read_bytes",
                                                "read_bytes_into", "read_bytes_with",
                                                "skip_bytes",      "read_bits_as_bytes",
                                                "peek_bits",       "skip_bits"};
    return names[static_cast<int>(op)];
}

// What one operation gave: a number (peek packs `enough` in bit 32, the byte calls
// their boolean), bytes, text, or an internal fault.
struct Outcome {
    // When set, the other fields keep their defaults, so two faults compare equal whatever call
    // raised them.
    bool fault = false;
    std::uint64_t value = 0;
    Bytes bytes;
    std::string text;

    // Member-wise equality over all four fields, so a wrong boolean, byte or character each shows
    // as a mismatch.
    bool operator==(const Outcome&) const = default;
};

std::string describe(const Outcome& o) {
    if (o.fault) return "internal fault";
    std::ostringstream s;
    s << "value " << o.value << ", bytes [";
    for (auto b : o.bytes) s << ' ' << static_cast<int>(b);
    s << " ], text \"" << o.text << '"';
    return s.str();
}

Outcome number(std::uint64_t v) {
    return Outcome{false, v, {}, {}};
}
// v carries the byte calls' boolean beside the bytes and stays 0 for read_bytes and
// read_bits_as_bytes.
Outcome bytes_of(Bytes b, std::uint64_t v = 0) {
    return Outcome{false, v, std::move(b), {}};
}
Outcome text_of(std::string t) {
    return Outcome{false, 0, {}, std::move(t)};
}
Outcome fault() {
    return Outcome{true, 0, {}, {}};
}

// The reader under test, behind the same operation codes as the reference. `buffer`
// persists across calls so read_bytes_into reuses its capacity.
Outcome apply(BitReader& r, Op op, std::uint32_t n, Bytes& buffer) {
    // Any InternalFault the reader throws becomes a fault Outcome, matching the reference's faults
    // for read_u64 short of 64 bits and for strings over 512 bytes.
    try {
        switch (op) {
            case Op::Bits:
                return number(r.read_bits(n));
            case Op::Bool:
                return number(r.read_bool());
            case Op::Ubitvar:
                return number(r.read_ubitvar());
            case Op::UbitvarFieldPath:
                return number(r.read_ubitvar_field_path());
            case Op::Varint32:
                return number(r.read_varint32());
            case Op::SignedVarint32:
                // Cast to its bit pattern so negative values compare with the reference's unsigned
                // result.
                return number(static_cast<std::uint32_t>(r.read_signed_varint32()));
            case Op::Varint64:
                return number(r.read_varint64());
            case Op::U64:
                return number(r.read_u64());
            case Op::String:
                return text_of(r.read_string());
            case Op::ReadBytes:
                return bytes_of(r.read_bytes(n));
            case Op::ReadBytesInto: {
                const bool ok = r.read_bytes_into(n, buffer);
                // Records whatever buffer holds after the call; the reference expects it empty on
                // failure.
                return bytes_of(buffer, ok);
            }
            case Op::ReadBytesWith: {
                // Room that holds a marker, asked for only when the bytes are there.
                Bytes room;
                bool asked = false;
                const bool ok = r.read_bytes_with(n, [&](std::size_t size) {
                    asked = true;
                    // Filled with 0xEE so any byte the reader leaves unwritten stays visible in
                    // the comparison.
                    room.assign(size, 0xEE);
                    return room.data();
                });
                // The callback must run on success and never on failure; any other pairing is
                // reported as a fault.
                if (asked != ok) return fault();
                return bytes_of(room, ok);
            }
            case Op::SkipBytes:
                return number(r.skip_bytes(n));
            case Op::BitsAsBytes:
                return bytes_of(r.read_bits_as_bytes(n));
            case Op::Peek: {
                const auto p = r.peek_bits(n);
                // peek_bits gives at most 8 bits, so the value and the flag in bit 32 never
                // overlap.
                return number(p.value | (std::uint64_t{p.enough} << 32));
            }
            case Op::SkipBits:
                r.skip_bits(n);
                return number(0);
        }
    } catch (const trevane::InternalFault&) {
        return fault();
    }
    // Reached only for a code outside the listed cases.
    return fault();
}

// A bit-at-a-time reader written from the definitions alone: a bit position that
// stops at the end, zeros past it.
class ReferenceReader {
public:
    // total_ is the stream length in bits, and pos_ never passes it.
    explicit ReferenceReader(Bytes data) : data_(std::move(data)), total_(8 * data_.size()) {}

    std::uint64_t bits_left() const { return total_ - pos_; }
    bool has_byte_left() const { return bits_left() >= 8; }

    // Least significant bit first: the i-th bit read lands at bit i of the result, and bits past
    // the end read as 0 without moving the position.
    std::uint64_t bits(std::uint32_t n) {
        std::uint64_t v = 0;
        for (std::uint32_t i = 0; i < n; ++i) v |= std::uint64_t{bit()} << i;
        return v;
    }

    Outcome apply(Op op, std::uint32_t n) {
        switch (op) {
            case Op::Bits:
                return number(bits(n));
            case Op::Bool:
                return number(bits(1));
            case Op::Ubitvar: {
                const std::uint64_t v = bits(6);
                const std::uint32_t extra[4] = {0, 4, 8, 28};
                // Six bits are read, the low four kept, and the top two choose 0, 4, 8 or 28 more
                // bits placed above them; for 0x95 0x02, v is 0x15, v >> 4 is 1, the next four
                // bits give 0xA, and the result is 5 | 0xA0 = 0xA5.
                return number((v & 15) | (bits(extra[v >> 4]) << 4));
            }
            case Op::UbitvarFieldPath: {
                // The first set flag bit ends the prefix and picks the width: 2, 4, 10 or 17 bits,
                // or 31 after four zeros.
                if (bits(1)) return number(bits(2));
                if (bits(1)) return number(bits(4));
                if (bits(1)) return number(bits(10));
                if (bits(1)) return number(bits(17));
                return number(bits(31));
            }
            case Op::Varint32:
                return number(varint32());
            case Op::SignedVarint32: {
                const std::uint32_t v = varint32();
                // Zigzag decoding, so 0, 1, 2 and 3 map to 0, -1, 1 and -2.
                const std::int32_t s = (v & 1) ? -static_cast<std::int32_t>(v >> 1) - 1
                                               : static_cast<std::int32_t>(v >> 1);
                return number(static_cast<std::uint32_t>(s));
            }
            case Op::Varint64: {
                std::uint64_t result = 0;
                for (std::uint64_t i = 0;; ++i) {
                    const std::uint64_t b = bits(8);
                    // There is no length limit: the shift wraps modulo 64 so more than ten bytes
                    // stay defined, and past the end a zero byte ends the loop; nine 0xFF bytes
                    // and 0x01 give 63 ones plus bit 63.
                    result |= (b & 0x7F) << ((7 * i) % 64);
                    if (!(b & 0x80)) return number(result);
                }
            }
            case Op::U64:
                // Unlike the other reads, u64 faults rather than filling with zeros when fewer
                // than 64 bits remain.
                if (bits_left() < 64) return fault();
                return number(bits(64));
            case Op::String: {
                Bytes kept;
                // Reads bytes until a zero byte, which is dropped; past the end bits(8) yields 0,
                // so a string without its terminator ends with the data.
                for (;;) {
                    const auto b = static_cast<std::uint8_t>(bits(8));
                    if (b == 0) break;
                    // A 513th non-zero byte is a fault, while exactly 512 is accepted.
                    if (kept.size() == 512) return fault();
                    kept.push_back(b);
                }
                std::string text;
                // Uses the library's own lossy conversion, so this compares the bytes gathered,
                // and the UTF-8 tests below check the conversion itself.
                trevane::append_utf8_lossy(kept, text);
                return text_of(text);
            }
            case Op::ReadBytes:
                // Short data gives n zero bytes and leaves the position where it was, since
                // whole_bytes checks the length before reading.
                return bytes_of(whole_bytes(n).value_or(Bytes(n, 0)));
            case Op::ReadBytesInto:
            case Op::ReadBytesWith: {
                auto got = whole_bytes(n);
                // On short data both report false with no bytes, and no bits are consumed.
                return bytes_of(got.value_or(Bytes{}), got.has_value());
            }
            case Op::SkipBytes:
                // 1 when the bytes were skipped, 0 when too few remained and nothing moved.
                return number(whole_bytes(n).has_value());
            case Op::BitsAsBytes: {
                // Whole bytes come first, all or nothing like read_bytes, and the n % 8 leftover
                // bits then form a last byte that does read, zero-filled past the end; for 20 bits
                // over 0xAB the two whole bytes are short and come out as zeros, then four bits
                // give 0x0B, leaving 4.
                Bytes out = whole_bytes(n / 8).value_or(Bytes(n / 8, 0));
                if (n % 8 != 0) out.push_back(static_cast<std::uint8_t>(bits(n % 8)));
                return bytes_of(out);
            }
            case Op::Peek: {
                const std::uint64_t saved = pos_;
                const std::uint64_t v = bits(n);
                pos_ = saved;
                // The position is restored, so only the flag tells whether n bits were really
                // there.
                return number(v | (std::uint64_t{bits_left() >= n} << 32));
            }
            case Op::SkipBits:
                bits(n);
                return number(0);
        }
        return fault();
    }

private:
    std::uint32_t bit() {
        if (pos_ >= total_) return 0;
        const std::uint32_t b = (data_[pos_ / 8] >> (pos_ % 8)) & 1;
        ++pos_;
        return b;
    }

    std::uint32_t varint32() {
        std::uint32_t result = 0;
        for (std::uint32_t i = 0; i < 5; ++i) {
            const auto b = static_cast<std::uint32_t>(bits(8));
            // The fifth byte supplies the top four bits and always ends the read, even with its
            // continuation bit set, so five 0xFF bytes give 0xFFFFFFFF and leave a sixth byte
            // unread.
            if (i == 4) return result | ((b & 0x0F) << 28);
            result |= (b & 0x7F) << (7 * i);
            if (!(b & 0x80)) break;
        }
        return result;
    }

    std::optional<Bytes> whole_bytes(std::uint32_t n) {
        // Widened before multiplying, so n = 0xFFFFFFFF cannot wrap.
        if (bits_left() < 8 * std::uint64_t{n}) return std::nullopt;
        Bytes out(n);
        for (auto& b : out) b = static_cast<std::uint8_t>(bits(8));
        return out;
    }

    Bytes data_;
    std::uint64_t total_;
    std::uint64_t pos_ = 0;
};

// ---- The listed examples -------------------------------------------------------

struct Step {
    Op op;
    std::uint32_t n;
    Outcome expected;
    // has_byte_left and bits_left as the reader must report them after this step.
    bool byte_left;
    std::uint64_t bits_left;
};

struct Example {
    const char* name;
    Bytes data;
    std::vector<Step> steps;
};

// count copies of b followed by tail.
Bytes repeated(std::size_t count, std::uint8_t b, std::vector<std::uint8_t> tail = {}) {
    Bytes out(count, b);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

TEST(BitReader, ListedExamples) {
    const std::uint64_t all_ones = ~std::uint64_t{0};
    const std::uint64_t peek_enough = std::uint64_t{1} << 32;
    // Each example runs its steps in order on a fresh reader over its data.
    const std::vector<Example> examples = {
        {"bits then bool",
         {0xB5, 0x01},
         {{Op::Bits, 3, number(5), true, 13},
          {Op::Bits, 5, number(22), true, 8},
          {Op::Bool, 0, number(1), false, 7}}},
        {"ubitvar 6 bits", {0x05}, {{Op::Ubitvar, 0, number(5), false, 2}}},
        // 0x15 then x = 0xA in 4 bits: 0x15 | 0xA << 6.
        {"ubitvar 10 bits", {0x95, 0x02}, {{Op::Ubitvar, 0, number(0xA5), false, 6}}},
        // 0x25 then 0xC3 in 8 bits.
        {"ubitvar 14 bits", {0xE5, 0x30}, {{Op::Ubitvar, 0, number(0xC35), false, 2}}},
        // 0x35 then 0xABCDEF1 in 28 bits.
        {"ubitvar 34 bits",
         {0x75, 0xBC, 0x37, 0xAF, 0x02},
         {{Op::Ubitvar, 0, number(0xABCDEF15), false, 6}}},
        {"field-path ubitvar widths",
         // 1|11, 01|1111, 001|10 bits of ones, 0001|17 bits 0x10001, 0000|31 ones.
         {0xF7, 0xF9, 0x3F, 0x06, 0x00, 0x84, 0xFF, 0xFF, 0xFF, 0x3F},
         {{Op::UbitvarFieldPath, 0, number(3), true, 77},
          {Op::UbitvarFieldPath, 0, number(15), true, 71},
          {Op::UbitvarFieldPath, 0, number(1023), true, 58},
          {Op::UbitvarFieldPath, 0, number(0x10001), true, 37},
          {Op::UbitvarFieldPath, 0, number(0x7FFFFFFF), false, 2}}},
        {"varint32 stops at five bytes",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
         {{Op::Varint32, 0, number(0xFFFFFFFF), true, 8}, {Op::Bits, 8, number(1), false, 0}}},
        {"varint32 two bytes", {0x80, 0x01}, {{Op::Varint32, 0, number(128), false, 0}}},
        {"signed varint32",
         {0x03, 0x00, 0x01, 0x02},
         {{Op::SignedVarint32, 0, number(static_cast<std::uint32_t>(-2)), true, 24},
          {Op::SignedVarint32, 0, number(0), true, 16},
          {Op::SignedVarint32, 0, number(static_cast<std::uint32_t>(-1)), true, 8},
          {Op::SignedVarint32, 0, number(1), false, 0}}},
        {"varint64 ten bytes",
         repeated(9, 0xFF, {0x01}),
         {{Op::Varint64, 0, number(all_ones), false, 0}}},
        {"string",
         {'a', 'b', 'c', 0, 'd'},
         {{Op::String, 0, text_of("abc"), true, 8}, {Op::String, 0, text_of("d"), false, 0}}},
        {"string of 512 bytes",
         repeated(512, 'x', {0}),
         {{Op::String, 0, text_of(std::string(512, 'x')), false, 0}}},
        {"string of 513 bytes", repeated(513, 'x', {0}), {{Op::String, 0, fault(), true, 0}}},
        {"string without its zero byte", {'h', 'i'}, {{Op::String, 0, text_of("hi"), false, 0}}},
        {"read_bytes one bit short",
         {0x11, 0x22, 0x33, 0x44},
         {{Op::Bool, 0, number(1), true, 31},
          {Op::ReadBytes, 4, bytes_of({0, 0, 0, 0}), true, 31},
          {Op::ReadBytesInto, 4, bytes_of({}, 0), true, 31},
          {Op::SkipBytes, 4, number(0), true, 31},
          {Op::ReadBytesInto, 0xFFFFFFFF, bytes_of({}, 0), true, 31}}},
        {"read_bytes exactly",
         {0x11, 0x22, 0x33, 0x44},
         {{Op::ReadBytes, 4, bytes_of({0x11, 0x22, 0x33, 0x44}), false, 0},
          {Op::ReadBytes, 0, bytes_of({}), false, 0}}},
        {"read_bytes unaligned",
         {0x21, 0x43, 0x65, 0x87, 0xA9},
         {{Op::Bits, 4, number(1), true, 36},
          {Op::ReadBytes, 4, bytes_of({0x32, 0x54, 0x76, 0x98}), false, 4},
          {Op::Bits, 4, number(0xA), false, 0}}},
        {"bits as bytes", {0xAB, 0xCD}, {{Op::BitsAsBytes, 12, bytes_of({0xAB, 0x0D}), false, 4}}},
        {"bits as bytes past the end",
         {0xAB},
         {{Op::BitsAsBytes, 20, bytes_of({0, 0, 0x0B}), false, 4}}},
        {"one byte overrun",
         {0xFF},
         {{Op::Bits, 6, number(63), false, 2},
          {Op::Bits, 28, number(3), false, 0},
          {Op::Bits, 8, number(0), false, 0},
          {Op::Varint32, 0, number(0), false, 0}}},
        {"u64 with 63 bits",
         repeated(8, 0xFF),
         {{Op::Bool, 0, number(1), true, 63}, {Op::U64, 0, fault(), true, 63}}},
        {"u64 with 64 bits",
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
         {{Op::U64, 0, number(0xEFCDAB8967452301), false, 0}}},
        {"u64 unaligned",
         {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x0F},
         {{Op::Bits, 4, number(0), true, 68}, {Op::U64, 0, number(0xFFEDCBA987654321), false, 4}}},
        {"peek and skip",
         {0x5A},
         {{Op::Peek, 8, number(0x5A | peek_enough), true, 8},
          {Op::SkipBits, 3, number(0), false, 5},
          {Op::Peek, 8, number(0x0B), false, 5},
          {Op::Peek, 5, number(0x0B | peek_enough), false, 5}}},
        {"empty",
         {},
         {{Op::Bits, 32, number(0), false, 0},
          {Op::Bool, 0, number(0), false, 0},
          {Op::Ubitvar, 0, number(0), false, 0},
          {Op::UbitvarFieldPath, 0, number(0), false, 0},
          {Op::Varint32, 0, number(0), false, 0},
          {Op::SignedVarint32, 0, number(0), false, 0},
          {Op::Varint64, 0, number(0), false, 0},
          {Op::String, 0, text_of(""), false, 0},
          {Op::ReadBytes, 3, bytes_of({0, 0, 0}), false, 0},
          {Op::ReadBytes, 0, bytes_of({}), false, 0},
          {Op::BitsAsBytes, 9, bytes_of({0, 0}), false, 0},
          {Op::Peek, 8, number(0), false, 0},
          {Op::U64, 0, fault(), false, 0}}},
    };

    for (const auto& example : examples) {
        SCOPED_TRACE(example.name);
        BitReader reader(example.data);
        // One buffer per example, so read_bytes_into reuses it from step to step.
        Bytes buffer;
        for (std::size_t i = 0; i < example.steps.size(); ++i) {
            const Step& step = example.steps[i];
            SCOPED_TRACE("step " + std::to_string(i) + ": " + op_name(step.op));
            const Outcome got = apply(reader, step.op, step.n, buffer);
            EXPECT_EQ(got, step.expected) << describe(got) << " vs " << describe(step.expected);
            // Positions after a fault are not specified, so the example ends there.
            if (step.expected.fault) break;
            EXPECT_EQ(reader.has_byte_left(), step.byte_left);
            EXPECT_EQ(reader.bits_left(), step.bits_left);
        }
    }
}

TEST(BitReader, WidthsBeyondTheirLimitsAreInternalFaults) {
    const Bytes data(16, 0xFF);
    BitReader reader(data);
    // Reads and skips wider than 32 bits, and peeks wider than 8, throw InternalFault.
    EXPECT_THROW(reader.read_bits(33), trevane::InternalFault);
    EXPECT_THROW(reader.skip_bits(33), trevane::InternalFault);
    EXPECT_THROW((void)reader.peek_bits(9), trevane::InternalFault);
    // None of the refused calls consumed any of the 128 bits.
    EXPECT_EQ(reader.bits_left(), 128u);
}

TEST(BitReader, ReadBytesIntoReusesCapacityAndEmptiesOnShortData) {
    Bytes data(300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    BitReader reader(data);
    Bytes out;
    ASSERT_TRUE(reader.read_bytes_into(200, out));
    // Storage of the first, larger read, which the second, smaller read must reuse.
    const auto* storage = out.data();
    ASSERT_TRUE(reader.read_bytes_into(50, out));
    EXPECT_EQ(out.data(), storage);
    EXPECT_EQ(out, Bytes(data.begin() + 200, data.begin() + 250));
    // Only 50 bytes remain, so asking for 51 fails, empties out and consumes nothing.
    EXPECT_FALSE(reader.read_bytes_into(51, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(reader.bits_left(), 50u * 8);
}

// ---- Randomized comparison with the reference reader ---------------------------

Bytes random_stream(std::mt19937_64& rng) {
    std::uint64_t length;
    // Four length classes, from 0 to 3 bytes up to under 1500, so empty and tiny streams come up
    // often.
    switch (rng() % 4) {
        case 0:
            length = rng() % 4;
            break;
        case 1:
            length = rng() % 17;
            break;
        case 2:
            length = rng() % 80;
            break;
        default:
            length = rng() % 1500;
            break;
    }
    Bytes data(length);
    // One byte pattern for the whole stream.
    const auto flavour = rng() % 4;
    for (auto& b : data) {
        switch (flavour) {
            case 0:
                b = static_cast<std::uint8_t>(rng());
                break;
            // Varint continuation bytes.
            case 1:
                // Two bytes in three have the continuation bit set, which makes long varints and
                // overruns common.
                b = static_cast<std::uint8_t>(rng() % 3 ? 0x80 | rng() : rng());
                break;
            // Text with a zero now and then.
            case 2:
                // Bytes from 0x20 to 0xFF, with a zero one time in 40, so strings end at varied
                // lengths.
                b = static_cast<std::uint8_t>(rng() % 40 ? 0x20 + rng() % 0xE0 : 0);
                break;
            // Few bits set: long runs of zero bytes and short ubitvar prefixes.
            default:
                // Four bytes in five are zero.
                b = static_cast<std::uint8_t>(rng() % 5 ? 0 : rng());
                break;
        }
    }
    return data;
}

// Widths are drawn against the bits the reference has left, so byte requests land below, at and
// just past the end of the data.
std::uint32_t random_width(std::mt19937_64& rng, Op op, std::uint64_t bits_left) {
    const std::uint64_t bytes_left = bits_left / 8;
    switch (op) {
        case Op::Bits:
        case Op::SkipBits:
            // 0 to 32 bits, the widest read_bits and skip_bits accept.
            return static_cast<std::uint32_t>(rng() % 33);
        case Op::Peek:
            return static_cast<std::uint32_t>(rng() % 9);
        case Op::ReadBytes:
            return static_cast<std::uint32_t>(rng() % 4 ? rng() % (bytes_left + 3)
                                                        : bytes_left + rng() % 3);
        case Op::ReadBytesInto:
        case Op::ReadBytesWith:
        case Op::SkipBytes:
            switch (rng() % 6) {
                case 0:
                    // The largest count, so the size check meets n at its limit.
                    return 0xFFFFFFFF;
                case 1:
                    return static_cast<std::uint32_t>(bytes_left + rng() % 3);
                default:
                    return static_cast<std::uint32_t>(rng() % (bytes_left + 3));
            }
        case Op::BitsAsBytes:
            // Up to 23 bits more than remain.
            return static_cast<std::uint32_t>(rng() % (bits_left + 24));
        default:
            // The other operations take no width.
            return 0;
    }
}

TEST(BitReader, MatchesBitAtATimeReference) {
    std::mt19937_64 rng(20240611);
    for (int stream = 0; stream < 4000; ++stream) {
        const Bytes data = random_stream(rng);
        BitReader reader(data);
        ReferenceReader reference(data);
        Bytes buffer;
        std::string trail;
        const int ops = 1 + static_cast<int>(rng() % 120);
        for (int i = 0; i < ops; ++i) {
            const auto op = static_cast<Op>(rng() % kOpCount);
            // The width comes from the reference's position, which equals the reader's because
            // both are compared after every step.
            const std::uint32_t n = random_width(rng, op, reference.bits_left());
            // trail lists every call so far, so a failure message shows the whole sequence that
            // led to it.
            trail += std::string(" ") + op_name(op) + "(" + std::to_string(n) + ")";
            const Outcome want = reference.apply(op, n);
            const Outcome got = apply(reader, op, n, buffer);
            ASSERT_EQ(got, want) << "stream " << stream << " of " << data.size()
                                 << " bytes:" << trail << "\n got " << describe(got) << "\nwant "
                                 << describe(want);
            // Both faulted, and the stream ends because positions after a fault are not compared.
            if (want.fault) break;
            ASSERT_EQ(reader.has_byte_left(), reference.has_byte_left()) << trail;
            ASSERT_EQ(reader.bits_left(), reference.bits_left()) << trail;
        }
    }
}

// ---- UTF-8 replacement ---------------------------------------------------------

std::string lossy(const Bytes& bytes) {
    std::string out;
    trevane::append_utf8_lossy(bytes, out);
    return out;
}

TEST(Utf8Lossy, ReplacesMaximalSubparts) {
    // U+FFFD, the replacement character, in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        Bytes in;
        std::string out;
    } cases[] = {
        {"ascii", {'a', 'b', 'c'}, "abc"},
        {"valid two, three and four bytes",
         {0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0xF4, 0x8F, 0xBF, 0xBF},
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
        {"unicode example",
         {0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64},
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
        {"lone continuation", {0x80}, r},
        {"overlong two-byte lead", {0xC0, 0xAF}, r + r},
        {"overlong three bytes", {0xE0, 0x80, 0xAF}, r + r + r},
        {"surrogate", {0xED, 0xA0, 0x80}, r + r + r},
        {"highest three-byte before surrogates", {0xED, 0x9F, 0xBF}, "\xED\x9F\xBF"},
        {"overlong four bytes", {0xF0, 0x8F, 0xBF, 0xBF}, r + r + r + r},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, r + r + r + r},
        {"lead beyond F4", {0xF5, 0x80}, r + r},
        {"FF", {0xFF, 'x'}, r + "x"},
        {"truncated at the end", {'a', 0xF0, 0x9F, 0x98}, "a" + r},
        {"truncated before ascii", {0xE2, 0x82, 'A'}, r + "A"},
        {"truncated before a new lead", {0xE2, 0xC3, 0xA9}, r + "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy(c.in), c.out) << c.name;
    }
}

// Lowercase two-digit hex per byte, the same form Node's Buffer writes, so lines compare as plain
// strings.
std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The WHATWG decoder of Node.js is the oracle: it replaces maximal subparts too.
TEST(Utf8Lossy, AgreesWithNodeTextDecoder) {
    // Skipped where no node executable can be found.
    if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node not found";
    std::mt19937_64 rng(7);
    static const std::uint8_t interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                               0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED,
                                               0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    std::vector<Bytes> inputs;
    for (int i = 0; i < 5000; ++i) {
        Bytes in(rng() % 20);
        for (auto& b : in) {
            // Two bytes in three come from the list of leads, continuation bounds and other values
            // where validity changes; the rest are arbitrary.
            b = rng() % 3 ? interesting[rng() % sizeof interesting]
                          : static_cast<std::uint8_t>(rng());
        }
        inputs.push_back(std::move(in));
    }

    const std::string dir = ::testing::TempDir();
    const std::string script = dir + "/utf8_oracle.js";
    const std::string in_path = dir + "/utf8_oracle.in";
    const std::string out_path = dir + "/utf8_oracle.out";
    // The script reads stdin as latin1, drops the empty piece after the final newline, and for
    // each line decodes the hex with a replacing TextDecoder and writes the result back as UTF-8
    // hex, one line per input in order.
    std::ofstream(script) << "const d = new TextDecoder('utf-8');\n"
                             "const lines = require('fs').readFileSync(0, 'latin1').split('\\n');\n"
                             "const out = lines.slice(0, -1).map(h => Buffer.from(\n"
                             "  new TextEncoder().encode(d.decode(Buffer.from(h, 'hex'))))\n"
                             "  .toString('hex'));\n"
                             "process.stdout.write(out.join('\\n') + '\\n');\n";
    {
        // Scoped so the input file is flushed and closed before node reads it.
        std::ofstream in(in_path);
        for (const auto& bytes : inputs) in << hex(std::string(bytes.begin(), bytes.end())) << '\n';
    }
    const std::string command = "node " + script + " < " + in_path + " > " + out_path;
    // A nonzero status from the shell fails the test before any output is read.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream out(out_path);
    std::string line;
    for (const auto& bytes : inputs) {
        // Each input must have its own output line, and a short file stops the test.
        ASSERT_TRUE(std::getline(out, line));
        EXPECT_EQ(hex(lossy(bytes)), line)
            << "input " << hex(std::string(bytes.begin(), bytes.end()));
    }
}

}  // namespace
