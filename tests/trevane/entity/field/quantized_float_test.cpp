// Quantized floats, checked by bit pattern: the worked examples, and many random
// encodings and codes against a slow reference written from the steps of the format.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "entity/field/decoder.hpp"
#include "support/bit_writer.hpp"

namespace trevane {
namespace {

using plova::testing::BitWriter;
using Data = std::vector<std::uint8_t>;
namespace qf = QuantizedFloatFlags;

// Comparing bit patterns rather than values tells +0.0 from -0.0 and fails on any last-place
// difference that a tolerance-based float comparison would let through.
std::uint32_t bits_of(float f) {
    return std::bit_cast<std::uint32_t>(f);
}
float float_of(std::uint32_t b) {
    return std::bit_cast<float>(b);
}

// Streams both values on failure, so a mismatch shows the numbers as well as the two bit patterns.
#define EXPECT_FLOAT_BITS(actual, expected) \
    EXPECT_EQ(bits_of(actual), bits_of(expected)) << (actual) << " vs " << (expected)

struct Decoded {
    float value;
    std::uint64_t bits_read;
};

// A fresh reader per call, so decoding starts at the first bit of the buffer; the bit count is the
// drop in bits_left across the call.
Decoded decode(const QuantizedFloat& q, const Data& data) {
    BitReader r(data);
    const std::uint64_t before = r.bits_left();
    const float v = q.decode(r);
    return {v, before - r.bits_left()};
}

// ---- the worked examples -------------------------------------------------------

TEST(QuantizedFloat, EncodeIntegersWidensTheRangeToAPowerOfTwo) {
    // Trace: the span 100 rounds up to 2^ceil(log2 100) = 128; 7 bits give 128 codes, not more
    // than 128, so the count widens to 8 (256 > 128). The offset is 128 / 256 = 0.5, high becomes
    // 0 + 128 - 0.5 = 127.5, and the multiplier is 255 / 127.5 = 2.0.
    const QuantizedFloat q(qf::EncodeIntegers, 7, 0.0f, 100.0f);
    EXPECT_EQ(q.bit_count, 8u);
    EXPECT_FLOAT_BITS(q.low, 0.0f);
    EXPECT_FLOAT_BITS(q.high, 127.5f);
    EXPECT_FLOAT_BITS(q.offset, 0.5f);
    EXPECT_FLOAT_BITS(q.high_low_mul, 2.0f);
    EXPECT_EQ(bits_of(q.decode_mul), 0x3B808081u);
    EXPECT_EQ(q.flags, qf::EncodeIntegers);

    // Code 2 decodes as (2 * 127.5) * decode_mul + 0 = 255 * decode_mul, which lands on 1.0; code
    // 200 gives 25500 * decode_mul, where the rounding of decode_mul pushes the result slightly
    // past 100.
    EXPECT_FLOAT_BITS(decode(q, BitWriter().bits(2, 8).bytes()).value, 1.0f);
    const Decoded d = decode(q, BitWriter().bits(200, 8).bytes());
    EXPECT_EQ(bits_of(d.value), 0x42C80001u);  // 100.00000762939453, not 100.0
    EXPECT_EQ(d.bits_read, 8u);
}

// The widening loop keeps going while 2^m <= 8: starting from 2 bits it passes 4 and 8 and stops
// at 16, so 4 bits.
TEST(QuantizedFloat, RangeOfTwoToTheENeedsEPlusOneBits) {
    const QuantizedFloat q(qf::EncodeIntegers, 2, 0.0f, 8.0f);
    EXPECT_EQ(q.bit_count, 4u);
}

// Flags that the construction turns into others, keeps, or clears in the clean-up,
// and what a flag bit of 1 and a code of 0 then decode as.
TEST(QuantizedFloat, FlagAdjustmentsAndCleanUp) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        float low, high;
        std::uint32_t surviving;
        float new_low, new_high;
        float code_zero;
    };
    // Every case uses 8 bits, so one step is the range / 256. RoundDown on 0..1 lowers high to 1 -
    // 1/256 = 0.99609375 and is then dropped because low decodes back to itself; RoundUp raises
    // low by the same step. EncodeIntegers on -4..4 keeps 8 bits (256 > 8) and sets high to -4 + 8
    // - 8/256 = 3.96875.
    const Case cases[] = {
        {"RoundDown is cleared", qf::RoundDown, 0.0f, 1.0f, 0, 0.0f, 0.99609375f, 0.0f},
        {"RoundUp is cleared", qf::RoundUp, 0.0f, 1.0f, 0, 0.00390625f, 1.0f, 0.00390625f},
        {"EncodeZero at low becomes RoundDown, cleared", qf::EncodeZero, 0.0f, 1.0f, 0, 0.0f,
         0.99609375f, 0.0f},
        {"EncodeZero at high becomes RoundUp, kept", qf::EncodeZero, -1.0f, 0.0f, qf::RoundUp,
         -0.99609375f, 0.0f, -0.99609375f},
        {"EncodeZero across zero is kept", qf::EncodeZero, -1.0f, 1.0f, qf::EncodeZero, -1.0f, 1.0f,
         -1.0f},
        {"EncodeZero above zero is dropped", qf::EncodeZero, 0.5f, 1.0f, 0, 0.5f, 1.0f, 0.5f},
        {"EncodeIntegers drops the rounding flags",
         qf::EncodeIntegers | qf::RoundDown | qf::RoundUp | qf::EncodeZero, -4.0f, 4.0f,
         qf::EncodeIntegers, -4.0f, 3.96875f, -4.0f},
        {"other bits are carried", 0x30, 0.0f, 1.0f, 0x30, 0.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QuantizedFloat q(c.flags, 8, c.low, c.high);
        EXPECT_EQ(q.flags, c.surviving);
        EXPECT_FLOAT_BITS(q.low, c.new_low);
        EXPECT_FLOAT_BITS(q.high, c.new_high);
        // With no surviving rounding flag, a code reads straight away.
        const std::uint64_t flag_bits = std::popcount(q.flags & 7u);
        // Sixteen zero bits answer every surviving flag bit with false, so decoding reaches the
        // code, and the bits consumed must be those flag bits plus bit_count.
        const Decoded zero = decode(q, BitWriter().bits(0, 16).bytes());
        EXPECT_FLOAT_BITS(zero.value, c.code_zero);
        EXPECT_EQ(zero.bits_read, flag_bits + q.bit_count);
    }
}

TEST(QuantizedFloat, SurvivingFlagBitsDecodeAsTheirValues) {
    // EncodeZero with high at 0 turns into RoundUp, whose single set bit decodes as high after one
    // bit.
    const QuantizedFloat up(qf::EncodeZero, 8, -1.0f, 0.0f);
    ASSERT_EQ(up.flags, qf::RoundUp);
    // Bit pattern 0 is +0.0; a -0.0 high would fail here.
    EXPECT_EQ(bits_of(up.high), 0u);
    const Decoded flag = decode(up, BitWriter().bits(1, 1).bytes());
    EXPECT_FLOAT_BITS(flag.value, 0.0f);
    EXPECT_EQ(flag.bits_read, 1u);

    // Across zero EncodeZero survives: a flag bit of 1 gives 0.0, while a flag bit of 0 is
    // followed by the 8-bit code, and the top code 255 reaches high.
    const QuantizedFloat zero(qf::EncodeZero, 8, -1.0f, 1.0f);
    ASSERT_EQ(zero.flags, qf::EncodeZero);
    EXPECT_FLOAT_BITS(decode(zero, BitWriter().bits(1, 1).bytes()).value, 0.0f);
    const Decoded code = decode(zero, BitWriter().bits(0, 1).bits(255, 8).bytes());
    EXPECT_FLOAT_BITS(code.value, 1.0f);
    EXPECT_EQ(code.bits_read, 9u);

    // RoundUp and EncodeZero both kept: the RoundUp bit comes first.
    const QuantizedFloat both(qf::RoundUp | qf::EncodeZero, 4, -1.0f, 1.0f);
    ASSERT_EQ(both.flags, qf::RoundUp | qf::EncodeZero);
    // Declining RoundUp with 0 and taking EncodeZero with 1 costs two bits and yields 0.0.
    const Decoded two = decode(both, BitWriter().bits(0, 1).bits(1, 1).bytes());
    EXPECT_FLOAT_BITS(two.value, 0.0f);
    EXPECT_EQ(two.bits_read, 2u);
    // A leading 1 stops at the RoundUp bit, so the EncodeZero bit is never read.
    const Decoded high = decode(both, BitWriter().bits(1, 1).bytes());
    EXPECT_FLOAT_BITS(high.value, both.high);
    EXPECT_EQ(high.bits_read, 1u);
}

// bit_count 32 is a plain float whatever the flags; 0 and counts above 32 cannot select
// evenly spaced values and are read as plain floats too.
TEST(QuantizedFloat, PlainFloatCounts) {
    for (const std::uint32_t n : {0u, 32u, 33u, 64u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(n);
        const QuantizedFloat q(qf::RoundDown | qf::EncodeZero, n, -1.0f, 1.0f);
        // The 32-bit word must come back bit for bit, with 32 bits consumed, although the flags
        // and bounds would otherwise apply.
        const Decoded d = decode(q, BitWriter().bits(0x40490FDB, 32).bytes());
        EXPECT_EQ(bits_of(d.value), 0x40490FDBu);
        EXPECT_EQ(d.bits_read, 32u);
    }
}

// A range of 2^31 has no greater power of two in 32 bits: the widening gives up and
// keeps the bit count instead of searching forever.
TEST(QuantizedFloat, IntegerRangesBeyondThirtyBitsEnd) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float low, high;
        std::uint32_t bits;
        std::uint32_t expected_bits;
    };
    // Each case follows the reference steps: e = ceil(log2(max(delta, 1))), range = 2^(e mod 32),
    // then the count grows while 2^count <= range.
    const Case cases[] = {
        {0.0f, 1610612736.0f, 5, 5},  // delta 1.5 * 2^30: e = 31
        {0.0f, inf, 5, 5},            // e saturates to 2^32 - 1: 2^31 again
        {-inf, inf, 31, 31},
        {0.0f, 1073741824.0f, 5, 31},          // 2^30 exactly: 31 bits suffice
        {0.0f, 1099511627776.0f, 3, 9},        // 2^40: the exponent wraps to 2^8
        {nan, 4.0f, 1, 1},                     // NaN delta counts as 1.0
        {0.0f, 8.0f, 0xFFFFFFFF, 0xFFFFFFFF},  // 2^(n mod 32) already exceeds the range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + " .. " + std::to_string(c.high));
        // The bit count is checked against the table; the decode on 0xA5 bytes only has to return,
        // and its value is not compared.
        const QuantizedFloat q(qf::EncodeIntegers, c.bits, c.low, c.high);
        EXPECT_EQ(q.bit_count, c.expected_bits);
        (void)decode(q, Data(8, 0xA5));
    }
}

// ---- a slow reference, step by step --------------------------------------------

struct Reference {
    std::uint32_t bit_count;
    float low, high, high_low_mul, decode_mul, offset;
    std::uint32_t flags;
};

// Saturating float-to-unsigned conversion: NaN and values at or below zero give 0, values of 2^32
// or more give 4294967295, the rest truncate, so 30.58 gives 30.
std::uint32_t ref_to_u32(float v) {
    if (std::isnan(v) || v <= 0.0f) return 0;
    if (static_cast<double>(v) >= 4294967296.0) return 4294967295u;
    return static_cast<std::uint32_t>(std::trunc(static_cast<double>(v)));
}

// Powers wrap at 32: 31 gives 0x80000000, 32 gives 1 and 40 gives 256, which is how the oversized
// exponents and counts above come out.
std::uint32_t ref_pow2(std::uint64_t n) {
    return static_cast<std::uint32_t>(1ull << (n % 32));
}

// nullopt for the encodings whose search the format leaves without end.
std::optional<Reference> reference(std::uint32_t encode_flags, std::uint32_t bit_count, float lo,
                                   float hi) {
    std::uint32_t flags = encode_flags;
    std::uint64_t n = bit_count;
    auto has = [&](std::uint32_t f) { return (flags & f) != 0; };
    // A rounding flag at the zero end already makes zero exact, so EncodeZero is redundant there.
    if ((lo == 0.0f && has(qf::RoundDown)) || (hi == 0.0f && has(qf::RoundUp))) {
        flags &= ~qf::EncodeZero;
    }
    // EncodeZero with zero as a bound is rewritten as the rounding flag for that bound; low is
    // tried before high.
    if (has(qf::EncodeZero) && lo == 0.0f) {
        flags |= qf::RoundDown;
        flags &= ~qf::EncodeZero;
    }
    if (has(qf::EncodeZero) && hi == 0.0f) {
        flags |= qf::RoundUp;
        flags &= ~qf::EncodeZero;
    }
    if (lo > 0.0f || hi < 0.0f) flags &= ~qf::EncodeZero;
    if (has(qf::EncodeIntegers)) flags &= ~(qf::RoundDown | qf::RoundUp | qf::EncodeZero);

    // One step is the range divided by 2^n; RoundDown gives up the top step and RoundUp the bottom
    // one, so 0..1 at 8 bits moves a bound by 1/256.
    std::uint32_t steps = ref_pow2(n);
    float offset = 0.0f;
    if (has(qf::RoundDown)) {
        offset = (hi - lo) / static_cast<float>(steps);
        hi = hi - offset;
    } else if (has(qf::RoundUp)) {
        offset = (hi - lo) / static_cast<float>(steps);
        lo = lo + offset;
    }

    if (has(qf::EncodeIntegers)) {
        float delta = hi - lo;
        if (!(delta > 1.0f)) delta = 1.0f;
        const float e = std::ceil(std::log2(delta));
        const std::uint32_t range = ref_pow2(ref_to_u32(e));
        // ref_pow2 never exceeds 2^31, so for this range the search below could not end; such
        // encodings are left out of the comparison.
        if (range == 0x80000000u) return std::nullopt;
        std::uint64_t m = n;
        while (ref_pow2(m) <= range) m = m + 1;
        // Only a larger count is taken; a count whose power already exceeds range, like 0xFFFFFFFF
        // (power 2^31) for range 8, stays.
        if (m > n) {
            n = m;
            steps = ref_pow2(m);
        }
        offset = static_cast<float>(range) / static_cast<float>(steps);
        hi = (lo + static_cast<float>(range)) - offset;
    }

    // The top code; a count of 32 would wrap ref_pow2 to 1 and give 0, so it takes 4294967294
    // instead.
    const std::uint32_t g = n == 32 ? 4294967294u : ref_pow2(n) - 1;
    const float gf = static_cast<float>(g);
    const float diff = hi - lo;
    float mul = diff == 0.0f ? gf : gf / diff;
    auto exceeds = [&](float m) {
        const float p = diff * m;
        return p > gf || static_cast<double>(p) > static_cast<double>(g);
    };
    // When the plain multiplier overshoots, each listed factor scales it down in turn and the
    // first that fits is kept; the last constant is used if none fits.
    if (exceeds(mul)) {
        const std::uint32_t ks[] = {0x3F7FF972, 0x3F7D70A4, 0x3F666666, 0x3F4CCCCD};
        bool done = false;
        for (const std::uint32_t k : ks) {
            const float candidate = float_of(k) * (gf / diff);
            if (!exceeds(candidate)) {
                mul = candidate;
                done = true;
                break;
            }
        }
        if (!done) mul = float_of(0x3F333333) * (gf / diff);
    }
    const float dmul = 1.0f / static_cast<float>(steps - 1);
    // q performs an encode followed by a decode: clamp to the bounds, scale and truncate to a
    // code, then map the code back.
    auto q = [&](float v) -> float {
        if (v < lo) return lo;
        if (v > hi) return hi;
        const std::uint32_t u = ref_to_u32((v - lo) * mul);
        return lo + (static_cast<float>(u) * diff) * dmul;
    };
    // A flag is kept only where plain codes cannot reproduce its value exactly.
    if (has(qf::RoundDown) && q(lo) == lo) flags &= ~qf::RoundDown;
    if (has(qf::RoundUp) && q(hi) == hi) flags &= ~qf::RoundUp;
    if (has(qf::EncodeZero) && q(0.0f) == 0.0f) flags &= ~qf::EncodeZero;
    return Reference{static_cast<std::uint32_t>(n), lo, hi, mul, dmul, offset, flags};
}

// Decoding as the format states it, for bit counts 1 to 31 and 32.
Decoded reference_decode(const Reference& q, const Data& data) {
    BitReader r(data);
    const std::uint64_t before = r.bits_left();
    float v;
    if (q.bit_count == 32) {
        v = float_of(r.read_bits(32));
    } else if ((q.flags & qf::RoundDown) != 0 && r.read_bool()) {
        v = q.low;
    } else if ((q.flags & qf::RoundUp) != 0 && r.read_bool()) {
        v = q.high;
    } else if ((q.flags & qf::EncodeZero) != 0 && r.read_bool()) {
        v = 0.0f;
    } else {
        const std::uint32_t u = r.read_bits(q.bit_count);
        // Multiplication order matters for bit equality: code times span first, then decode_mul,
        // then low added.
        v = (static_cast<float>(u) * (q.high - q.low)) * q.decode_mul + q.low;
    }
    return {v, before - r.bits_left()};
}

// Each of four kinds is drawn one time in four: named edge values including both zeros and 1e-7,
// integers from -10000 to 10000, wide reals and narrow reals.
float random_bound(std::mt19937& rng) {
    static const float kSpecial[] = {0.0f,    -0.0f,  1.0f,    -1.0f,     0.5f,  100.0f,
                                     -100.0f, 360.0f, 4096.0f, -16384.0f, 1e-7f, 65535.0f};
    switch (rng() % 4) {
        case 0:
            return kSpecial[rng() % std::size(kSpecial)];
        case 1:
            return static_cast<float>(static_cast<std::int32_t>(rng() % 20001) - 10000);
        case 2:
            return std::uniform_real_distribution<float>(-5000.0f, 5000.0f)(rng);
        default:
            return std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng);
    }
}

TEST(QuantizedFloat, AgreesWithTheReferenceOnRandomEncodingsAndCodes) {
    std::mt19937 rng(20240611);
    int compared = 0;
    for (int i = 0; i < 20000; ++i) {
        // The low four bits pick any flag combination; one draw in eight also sets 0x100 to check
        // that unrelated bits are carried.
        const std::uint32_t flags = (rng() % 16) | (rng() % 8 == 0 ? 0x100u : 0u);
        const std::uint32_t bit_count = 1 + rng() % 32;
        float low = random_bound(rng);
        float high = random_bound(rng);
        // One pair in eight keeps its drawn order, so low may exceed high.
        if (rng() % 8 != 0 && low > high) std::swap(low, high);
        const auto ref = reference(flags, bit_count, low, high);
        if (!ref) continue;
        const QuantizedFloat q(flags, bit_count, low, high);
        SCOPED_TRACE("flags " + std::to_string(flags) + " bits " + std::to_string(bit_count) +
                     " low " + std::to_string(low) + " high " + std::to_string(high));
        ASSERT_EQ(q.bit_count, ref->bit_count);
        ASSERT_EQ(bits_of(q.low), bits_of(ref->low));
        ASSERT_EQ(bits_of(q.high), bits_of(ref->high));
        ASSERT_EQ(bits_of(q.high_low_mul), bits_of(ref->high_low_mul));
        ASSERT_EQ(bits_of(q.decode_mul), bits_of(ref->decode_mul));
        ASSERT_EQ(bits_of(q.offset), bits_of(ref->offset));
        ASSERT_EQ(q.flags, ref->flags);
        // Counts widened past 32 have no decoding of the format's to compare with.
        for (int k = 0; k < 8 && ref->bit_count <= 32; ++k) {
            // Eight random bytes cover up to three flag bits and a 32-bit code.
            Data data(8);
            for (auto& b : data) b = static_cast<std::uint8_t>(rng());
            const Decoded got = decode(q, data);
            const Decoded want = reference_decode(*ref, data);
            ASSERT_EQ(bits_of(got.value), bits_of(want.value));
            ASSERT_EQ(got.bits_read, want.bits_read);
        }
        ++compared;
    }
    // Most draws must actually be compared, so the skip path cannot hollow out the test.
    EXPECT_GT(compared, 15000);
}

}  // namespace
}  // namespace trevane
