/*
 * Checks the project's Snappy block decoder against libsnappy. Hand-built corrupt blocks must give
 * their exact error text. Blocks from libsnappy's compressor and from BlockWriter, which writes
 * every element form, must decode byte for byte. Mutated blocks must be rejected exactly when
 * libsnappy rejects them, the fast loop must match decompress_reference, and decoding must never
 * read past the input. Each random case comes from random_data, random_block and mutate driven by
 * a seeded std::mt19937_64, so every run sees the same inputs. The tests reuse one output vector
 * across calls to decompress_into, which must replace its contents rather than append.
 */
#include "compress/snappy.hpp"

#include <gtest/gtest.h>
#include <snappy.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace snap = trevane::snappy;

// Byte-for-byte conversions, used to compare decoded output with expected text and libsnappy's
// string output.
std::string as_string(const Bytes& b) {
    return std::string(b.begin(), b.end());
}
Bytes as_bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Reference compressor: gives the decoder blocks in the form libsnappy's own compressor emits.
Bytes libsnappy_compress(const Bytes& data) {
    std::string out;
    snappy::Compress(reinterpret_cast<const char*>(data.data()), data.size(), &out);
    return as_bytes(out);
}

// libsnappy's verdict; the output only when it accepts.
std::optional<Bytes> libsnappy_uncompress(const Bytes& block) {
    const auto* p = reinterpret_cast<const char*>(block.data());
    // The validity check runs first, so the buffer below is only allocated at the stated length
    // for a block libsnappy accepts.
    if (!snappy::IsValidCompressedBuffer(p, block.size())) return std::nullopt;
    std::size_t length = 0;
    if (!snappy::GetUncompressedLength(p, block.size(), &length)) return std::nullopt;
    // Sized from the header's stated length; RawUncompress fills exactly that many bytes.
    Bytes out(length);
    if (!snappy::RawUncompress(p, block.size(), reinterpret_cast<char*>(out.data()))) {
        return std::nullopt;
    }
    return out;
}

// Each stated length is a little-endian base-128 varint. {0x80, 0x80, 0x80, 0x80, 0x10} is 0x10 <<
// 28 = 4294967296, one past the limit. In LiteralIntoZeroLength, length 0 is stated and tag 0x00
// is a literal of 0 + 1 bytes, so one byte is wanted with one source byte left and no room.
TEST(Snappy, CorruptBlocksGiveTheirExactText) {
    const struct {
        const char* name;
        Bytes block;
        const char* text;
    } cases[] = {
        {"Empty", {}, "snappy: corrupt input (empty)"},
        {"TruncatedVarint", {0x80}, "snappy: corrupt input (invalid header)"},
        {"TruncatedLongVarint", {0xFF, 0xFF, 0xFF}, "snappy: corrupt input (invalid header)"},
        {"VarintTooLong",
         {0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
         "snappy: corrupt input (invalid header)"},
        {"LengthJustTooBig",
         {0x80, 0x80, 0x80, 0x80, 0x10},
         "snappy: input buffer (size = 4294967296) is larger than allowed (size = 4294967295)"},
        {"LengthFarTooBig",
         {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x61},
         "snappy: input buffer (size = 34359738367) is larger than allowed (size = 4294967295)"},
        {"StatedLengthNeverReached",
         {0x05, 0x00, 0x61},
         "snappy: corrupt input (header mismatch; expected 5 decompressed bytes but got 1)"},
        {"NoElements",
         {0x03},
         "snappy: corrupt input (header mismatch; expected 3 decompressed bytes but got 0)"},
        {"LargestStatedLengthNeverReached",
         {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x61},
         "snappy: corrupt input (header mismatch; expected 4294967295 decompressed bytes but "
         "got 1)"},
        {"LiteralPastSource",
         {0x05, 0x10, 0x61, 0x62},
         "snappy: corrupt input (expected literal read of length 5; remaining src: 2; "
         "remaining dst: 5)"},
        {"LiteralPastStatedLength",
         {0x02, 0x08, 0x61, 0x62, 0x63},
         "snappy: corrupt input (expected literal read of length 3; remaining src: 3; "
         "remaining dst: 2)"},
        {"LiteralIntoZeroLength",
         {0x00, 0x00, 0x61},
         "snappy: corrupt input (expected literal read of length 1; remaining src: 1; "
         "remaining dst: 0)"},
        // Tag 62 << 2 needs 3 length bytes; only 1 follows.
        {"LiteralLengthBytesMissing",
         {0x0A, 0xF8, 0x01},
         "snappy: corrupt input (expected literal read of length 3; remaining src: 1; "
         "remaining dst: 10)"},
        {"LiteralWithFourLengthBytesPastSource",
         {0x01, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF},
         "snappy: corrupt input (expected literal read of length 4294967296; remaining src: 0; "
         "remaining dst: 1)"},
        {"OneByteOffsetMissing",
         {0x05, 0x00, 0x61, 0x01},
         "snappy: corrupt input (expected copy read of length 1; remaining src: 0)"},
        {"TwoByteOffsetCut",
         {0x05, 0x00, 0x61, 0x02, 0x01},
         "snappy: corrupt input (expected copy read of length 2; remaining src: 1)"},
        {"FourByteOffsetCut",
         {0x05, 0x00, 0x61, 0x03, 0x01, 0x00, 0x00},
         "snappy: corrupt input (expected copy read of length 4; remaining src: 3)"},
        // libsnappy's own case: a 2-byte-offset copy of length 5 with offset 0.
        {"ZeroOffsetCopy",
         {0x40, 0x12, 0x00, 0x00},
         "snappy: corrupt input (expected valid offset but got offset 0; dst position: 0)"},
        {"ZeroOffsetAfterOutput",
         {0x05, 0x00, 0x61, 0x01, 0x00},
         "snappy: corrupt input (expected valid offset but got offset 0; dst position: 1)"},
        // The offset is judged before the length (this copy would also be too long).
        {"OffsetBeforeStart",
         {0x05, 0x00, 0x61, 0x05, 0x02},
         "snappy: corrupt input (expected valid offset but got offset 2; dst position: 1)"},
        {"LargestOffset",
         {0x05, 0x00, 0x61, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF},
         "snappy: corrupt input (expected valid offset but got offset 4294967295; dst "
         "position: 1)"},
        {"CopyPastStatedLength",
         {0x04, 0x00, 0x61, 0x05, 0x01},
         "snappy: corrupt input (expected copy write of length 5; remaining dst: 3)"},
        {"LongCopyPastStatedLength",
         {0x10, 0x00, 0x61, 0xFE, 0x01, 0x00},
         "snappy: corrupt input (expected copy write of length 64; remaining dst: 15)"},
    };
    // Shared by all cases; every failing decode must leave it empty, whatever was in it before.
    Bytes out;
    for (const auto& c : cases) {
        const auto result = snap::decompress_into(c.block, out);
        // ASSERT ends the loop on the first accepted block, since result.error() below is only
        // valid on failure.
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().to_string(), c.text) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
        // Every one of them is corrupt for libsnappy too.
        EXPECT_FALSE(libsnappy_uncompress(c.block)) << c.name;
    }
}

TEST(Snappy, DebugFormNamesTheFields) {
    // The numbers after kind are named by kind: for Literal the three are len, src_len and
    // dst_len, and for Offset the first two are offset and dst_pos.
    EXPECT_EQ((snap::SnapError{snap::SnapError::Kind::Empty}).debug(), "Empty");
    EXPECT_EQ((snap::SnapError{snap::SnapError::Kind::Literal, 5, 2, 7}).debug(),
              "Literal { len: 5, src_len: 2, dst_len: 7 }");
    EXPECT_EQ((snap::SnapError{snap::SnapError::Kind::Offset, 0, 3}).debug(),
              "Offset { offset: 0, dst_pos: 3 }");
}

TEST(Snappy, StatedLengthIsNotAllocatedBeyondWhatTheBlockCanProduce) {
    // 4 GiB stated, three element bytes: at most 66 bytes can come out.
    const Bytes block = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x61, 0x00};
    Bytes out;
    // The block states 4294967295 bytes, a 1-byte literal writes "a", then tag 0x00 asks for one
    // more literal byte that the block does not hold.
    const auto result = snap::decompress_into(block, out);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, snap::SnapError::Kind::Literal);
    // c is the third number, dst_len in the debug form: 4294967295 stated minus the one byte
    // written.
    EXPECT_EQ(result.error().c, 4294967294u);
    // A small capacity shows the output was sized by what the elements can produce, not by the
    // header.
    EXPECT_LT(out.capacity(), 1024u);
}

TEST(Snappy, OverlappingCopiesRepeatThePattern) {
    // "ab", then a 1-byte-offset copy of 6 at offset 2; "a", then 64 at offset 1 twice;
    // "xyz", then 60 at offset 3 with a 4-byte offset.
    const struct {
        Bytes block;
        std::string text;
    } cases[] = {
        {{0x08, 0x04, 'a', 'b', 0x09, 0x02}, "abababab"},
        {{0x81, 0x01, 0x00, 'a', 0xFE, 0x01, 0x00, 0xFE, 0x01, 0x00}, std::string(129, 'a')},
        {{0x3F, 0x08, 'x', 'y', 'z', 0xEF, 0x03, 0x00, 0x00, 0x00},
         [] {
             std::string s;
             while (s.size() < 63) s += "xyz";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        const auto result = snap::decompress(c.block);
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(as_string(*result), c.text);
        // libsnappy must agree too, so these hand-built blocks are valid Snappy and not only
        // accepted by this decoder.
        EXPECT_EQ(libsnappy_uncompress(c.block), as_bytes(c.text));
    }
}

// Fills size bytes in one of four shapes chosen by kind: random, a single repeated byte, a short
// period, or text-like; any kind above 2 takes the text branch.
Bytes random_data(std::mt19937_64& rng, std::size_t size, int kind) {
    Bytes data(size);
    switch (kind) {
        case 0:  // incompressible
            for (auto& b : data) b = static_cast<std::uint8_t>(rng());
            break;
        case 1:  // one byte
            std::fill(data.begin(), data.end(), static_cast<std::uint8_t>(rng()));
            break;
        case 2: {  // a short pattern repeated
            // Period 1 to 40, so copies at short offsets occur.
            const std::size_t period = 1 + rng() % 40;
            Bytes pattern(period);
            for (auto& b : pattern) b = static_cast<std::uint8_t>(rng());
            for (std::size_t i = 0; i < size; ++i) data[i] = pattern[i % period];
            break;
        }
        default: {  // text-like: words from a small vocabulary, near and far repeats
            static const char* const words[] = {
                "the ", "voice ", "demo ", "tick ", "packet ", "entity ", "a", "\n", "0123456789 "};
            std::size_t i = 0;
            while (i < size) {
                // Back-references only start past 100 bytes, so i - 50 is positive. from is at
                // least 50 bytes behind i and advances with i, so every byte copied is already
                // written.
                if (i > 100 && rng() % 8 == 0) {
                    const std::size_t from = rng() % (i - 50);
                    // Capped at the bytes left, so the run never writes past size.
                    const std::size_t n = std::min<std::size_t>(size - i, 4 + rng() % 200);
                    for (std::size_t k = 0; k < n; ++k, ++i) data[i] = data[from + k];
                } else {
                    // A word can be cut off at size, so the last one may be partial.
                    for (const char* w = words[rng() % 9]; *w != 0 && i < size; ++w, ++i) {
                        data[i] = static_cast<std::uint8_t>(*w);
                    }
                }
            }
            break;
        }
    }
    return data;
}

TEST(Snappy, RestoresWhatLibsnappyCompressed) {
    std::mt19937_64 rng(1);
    // Includes 0 and values on either side of 60/61, where a literal length stops fitting in the
    // tag alone (n < 60 in BlockWriter::literal), and near 256 and 65536.
    const std::size_t sizes[] = {0,   1,   2,   3,    15,   16,    17,    60,    61,     64,     65,
                                 100, 255, 256, 1000, 4095, 65535, 65536, 65537, 200000, 3 << 20};
    // Each decode must overwrite what the previous case left.
    Bytes out;  // reused, as the reader reuses its buffer
    for (std::size_t size : sizes) {
        for (int kind = 0; kind < 4; ++kind) {
            const Bytes data = random_data(rng, size, kind);
            const Bytes block = libsnappy_compress(data);
            const auto result = snap::decompress_into(block, out);
            ASSERT_TRUE(result) << size << "/" << kind << ": " << result.error().to_string();
            ASSERT_EQ(out, data) << size << "/" << kind;
        }
    }
}

// A writer of valid blocks using every element form, including the ones libsnappy's
// compressor never emits (4-byte offsets, long-form lengths of short literals, copies
// of length 1 to 3).
struct BlockWriter {
    // Encoded elements without the length header; block() prepends it.
    Bytes elements;
    // What the elements decode to, kept in step so that copies can read back from it and tests can
    // compare against it.
    Bytes data;

    void literal(std::mt19937_64& rng, std::size_t len) {
        // The format stores len - 1; len must be at least 1 or n wraps.
        const std::uint64_t n = len - 1;
        // Number of extra length bytes n needs: none when it fits the tag below 60, else 1 to 4
        // little-endian bytes.
        std::size_t width = n < 60 ? 0 : n < 0x100 ? 1 : n < 0x10000 ? 2 : n < 0x1000000 ? 3 : 4;
        // One time in four, a wider length field than needed is chosen.
        if (width < 4 && rng() % 4 == 0) width += 1 + rng() % (4 - width);
        if (width == 0) {
            elements.push_back(static_cast<std::uint8_t>(n << 2));
        } else {
            // Tag values 60 to 63 say 1 to 4 length bytes follow: width 2 gives 61 << 2 = 0xF4.
            elements.push_back(static_cast<std::uint8_t>((59 + width) << 2));
            for (std::size_t i = 0; i < width; ++i) elements.push_back((n >> (8 * i)) & 0xFF);
        }
        for (std::size_t i = 0; i < len; ++i) {
            // Three in four bytes are 'a' to 'd', so later copies find matching content; the rest
            // are any byte.
            const auto b = static_cast<std::uint8_t>(rng() % 4 ? 'a' + rng() % 4 : rng());
            elements.push_back(b);
            data.push_back(b);
        }
    }

    void copy(std::mt19937_64& rng) {
        // Half the time within 20 bytes back, otherwise anywhere in the output so far; data must
        // be non-empty, which random_block ensures.
        const std::size_t offset = rng() % 2 ? 1 + rng() % std::min<std::size_t>(data.size(), 20)
                                             : 1 + rng() % data.size();
        const int form = static_cast<int>(rng() % 3);
        std::size_t len;
        // 1-byte-offset form: offset under 2048, length 4 to 11, offset bits 8 to 10 in the tag's
        // top three bits. For offset 300 and len 6, the tag is (1 << 5) | (2 << 2) | 1 = 0x29,
        // then 0x2C.
        if (form == 0 && offset < 2048) {
            len = 4 + rng() % 8;
            elements.push_back(
                static_cast<std::uint8_t>(((offset >> 8) << 5) | ((len - 4) << 2) | 1));
            elements.push_back(offset & 0xFF);
        } else if (form == 1 && offset < 65536) {
            len = 1 + rng() % 64;
            elements.push_back(static_cast<std::uint8_t>(((len - 1) << 2) | 2));
            elements.push_back(offset & 0xFF);
            elements.push_back((offset >> 8) & 0xFF);
        } else {
            len = 1 + rng() % 64;
            elements.push_back(static_cast<std::uint8_t>(((len - 1) << 2) | 3));
            for (int i = 0; i < 4; ++i) elements.push_back((offset >> (8 * i)) & 0xFF);
        }
        // Byte by byte, so an offset below len repeats the bytes just appended, as the decoder
        // must.
        for (std::size_t i = 0; i < len; ++i) data.push_back(data[data.size() - offset]);
    }

    Bytes block() const {
        Bytes out;
        // Stated length as a varint, 7 bits per byte with the high bit meaning more follow: 300
        // gives 0xAC then 0x02.
        for (std::uint64_t n = data.size();; n >>= 7) {
            out.push_back(static_cast<std::uint8_t>((n & 0x7F) | (n >= 0x80 ? 0x80 : 0)));
            if (n < 0x80) break;
        }
        out.insert(out.end(), elements.begin(), elements.end());
        return out;
    }
};

BlockWriter random_block(std::mt19937_64& rng) {
    BlockWriter w;
    // 0 to 59 elements; with none, data is empty and the block is just the header 0x00.
    const int elements = static_cast<int>(rng() % 60);
    for (int i = 0; i < elements; ++i) {
        // A literal is forced while data is empty, so copy always has bytes to reach back to.
        if (w.data.empty() || rng() % 3 == 0) {
            // Seven in eight literals have 1 to 20 bytes; the rest have up to 300, which needs one
            // or two length bytes.
            w.literal(rng, rng() % 8 ? 1 + rng() % 20 : 1 + rng() % 300);
        } else {
            w.copy(rng);
        }
    }
    return w;
}

TEST(Snappy, RestoresEveryElementFormAsLibsnappyDoes) {
    std::mt19937_64 rng(2);
    Bytes out;
    for (int i = 0; i < 3000; ++i) {
        const BlockWriter w = random_block(rng);
        const Bytes block = w.block();
        // libsnappy is checked first, so a failure here points at the writer building an invalid
        // block, not at the decoder.
        ASSERT_EQ(libsnappy_uncompress(block), w.data) << "block " << i;
        const auto result = snap::decompress_into(block, out);
        ASSERT_TRUE(result) << "block " << i << ": " << result.error().to_string();
        ASSERT_EQ(out, w.data) << "block " << i;
    }
}

// Each of the 256 tags once, inside a block long enough for the decoder's fast path.
TEST(Snappy, EveryTagDecodesAsLibsnappyDoes) {
    std::mt19937_64 rng(5);
    Bytes out;
    for (unsigned tag = 0; tag < 256; ++tag) {
        BlockWriter w;
        // 3000 leading bytes, so every offset drawn below (up to 3000) has data behind it.
        w.literal(rng, 3000);
        const std::size_t high = tag >> 2;
        std::size_t len;
        w.elements.push_back(static_cast<std::uint8_t>(tag));
        switch (tag & 3) {
            case 0:
                // Tags with high below 60 hold the length in the tag; 60 to 63 take a random
                // length of 1 to 40 from the bytes that follow.
                len = high < 60 ? high + 1 : 1 + rng() % 40;
                // high - 59 length bytes, low byte first: the first holds len - 1 and the rest are
                // zero.
                for (std::size_t i = 0; i + 59 < high; ++i) {
                    w.elements.push_back(static_cast<std::uint8_t>(i == 0 ? len - 1 : 0));
                }
                for (std::size_t i = 0; i < len; ++i) {
                    w.elements.push_back(static_cast<std::uint8_t>(rng()));
                    w.data.push_back(w.elements.back());
                }
                break;
            default: {
                std::size_t offset;
                if ((tag & 3) == 1) {
                    auto low = static_cast<std::uint8_t>(rng());
                    // tag >> 5 holds offset bits 8 to 10; with those bits and the low byte both
                    // zero, the offset would be 0.
                    if ((tag >> 5) == 0 && low == 0) low = 1;  // offset 0 is invalid
                    offset = (tag >> 5) << 8 | low;
                    w.elements.push_back(low);
                    // Length 4 to 11 from tag bits 2 to 4.
                    len = 4 + (high & 7);
                } else {
                    // The 2- and 4-byte forms take any offset within the leading literal.
                    offset = 1 + rng() % 3000;
                    for (int i = 0; i < ((tag & 3) == 2 ? 2 : 4); ++i) {
                        w.elements.push_back((offset >> (8 * i)) & 0xFF);
                    }
                    // 1 to 64 from the tag's upper six bits.
                    len = high + 1;
                }
                for (std::size_t i = 0; i < len; ++i) {
                    w.data.push_back(w.data[w.data.size() - offset]);
                }
                break;
            }
        }
        // A trailing literal, so the tag under test is never the last element.
        w.literal(rng, 200);
        const Bytes block = w.block();
        ASSERT_EQ(libsnappy_uncompress(block), w.data) << "tag " << tag;
        const auto result = snap::decompress_into(block, out);
        ASSERT_TRUE(result) << "tag " << tag << ": " << result.error().to_string();
        ASSERT_EQ(out, w.data) << "tag " << tag;
    }
}

Bytes mutate(std::mt19937_64& rng, Bytes block) {
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
        // An empty block can only take an insert, since every other edit indexes into it.
        switch (block.empty() ? 2 : rng() % 7) {
            case 0:  // flip bits of one byte
                block[rng() % block.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
                break;
            case 1:  // truncate
                // Drops at least one byte and may leave the block empty.
                block.resize(rng() % block.size());
                break;
            case 2:  // insert a byte
                block.insert(
                    block.begin() + static_cast<std::ptrdiff_t>(rng() % (block.size() + 1)),
                    static_cast<std::uint8_t>(rng()));
                break;
            case 3:  // delete a byte
                block.erase(block.begin() + static_cast<std::ptrdiff_t>(rng() % block.size()));
                break;
            case 4:  // zero a byte: zero offsets, zero lengths
                block[rng() % block.size()] = 0;
                break;
            case 5:  // change the stated length
                // Nudges the first length byte by one; the uint8_t cast wraps 0x00 to 0xFF and
                // 0xFF to 0x00.
                block[0] = static_cast<std::uint8_t>(block[0] + (rng() % 2 ? 1 : -1));
                break;
            default:  // overwrite a byte with a tag-like value
                block[rng() % block.size()] =
                    static_cast<std::uint8_t>(rng() % 4 | (rng() % 64) << 2);
                break;
        }
    }
    return block;
}

TEST(Snappy, RejectsExactlyWhatLibsnappyRejects) {
    std::mt19937_64 rng(3);
    Bytes out;
    int rejected = 0;
    for (int i = 0; i < 40000; ++i) {
        Bytes original;
        if (i % 2 == 0) {
            // Even cases mutate BlockWriter blocks, odd ones mutate libsnappy output, so both the
            // unusual forms and common output are covered.
            original = random_block(rng).block();
        } else {
            original =
                libsnappy_compress(random_data(rng, rng() % 3000, static_cast<int>(rng() % 4)));
        }
        const Bytes block = mutate(rng, original);
        const auto want = libsnappy_uncompress(block);
        const auto result = snap::decompress_into(block, out);
        // libsnappy_uncompress gives only a verdict, so only acceptance is compared; on acceptance
        // the bytes must match too.
        ASSERT_EQ(result.has_value(), want.has_value())
            << "case " << i << ": "
            << (result ? std::string("we accept") : result.error().to_string());
        if (want) {
            ASSERT_EQ(out, *want) << "case " << i;
        } else {
            ++rejected;
        }
    }
    // The mutations must exercise the error paths, not only valid blocks.
    EXPECT_GT(rejected, 10000);
}

// The fast loop against the careful loop alone: the same bytes out, or the same error with
// the same numbers, on valid and mutated blocks of every shape.
TEST(Snappy, FastLoopAgreesWithTheCarefulLoop) {
    std::mt19937_64 rng(6);
    Bytes fast;
    Bytes careful;
    const auto outcome = [](const std::expected<void, snap::SnapError>& r) {
        // The debug form includes the kind and every number, so the comparison covers more than
        // failure alone.
        return r ? std::string("ok") : r.error().debug();
    };
    for (int i = 0; i < 20000; ++i) {
        Bytes block =
            i % 3 == 0 ? random_block(rng).block()
            : i % 3 == 1
                ? libsnappy_compress(random_data(rng, rng() % 5000, static_cast<int>(rng() % 4)))
                : mutate(rng, random_block(rng).block());
        // Every fifth case gets a further round of edits, on top of any it already had.
        if (i % 5 == 4) block = mutate(rng, block);
        const auto a = snap::decompress_into(block, fast);
        const auto b = snap::decompress_reference(block, careful);
        ASSERT_EQ(outcome(a), outcome(b)) << "case " << i;
        // Compared on failure too, not only on success.
        ASSERT_EQ(fast, careful) << "case " << i;
    }
}

// decompress_to reports the restored length and writes only into the room it asked for.
TEST(Snappy, DecompressToWritesIntoTheReservedRoom) {
    std::mt19937_64 rng(7);
    const Bytes data = random_data(rng, 5000, 3);
    const Bytes block = libsnappy_compress(data);
    struct Room {
        Bytes bytes;
        std::size_t asked = 0;
    } room;
    // The callback is given the context and the length needed. Filling it with 0xEE makes any byte
    // the decoder leaves unwritten show up in the comparison below.
    const auto reserve = [](void* context, std::size_t n) {
        auto& r = *static_cast<Room*>(context);
        r.asked = n;
        r.bytes.assign(n, 0xEE);
        return r.bytes.data();
    };
    const auto result = snap::decompress_to(block, reserve, &room);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, data.size());
    // Asked for exactly the decoded length, before any output is written.
    EXPECT_EQ(room.asked, data.size());
    EXPECT_EQ(room.bytes, data);
}

// A readable page followed by one that cannot be read; null when the system refuses.
struct GuardedPage {
    std::uint8_t* start = nullptr;
    std::size_t page = 0;

    // Maps two read-write pages, then makes the second inaccessible. If the mapping fails, start
    // stays null, and if protecting fails, release() sets it back to null.
    GuardedPage() {
#if defined(__unix__)
        page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* mapping =
            mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) return;
        start = static_cast<std::uint8_t*>(mapping);
        // Without the guard, the test would pass without proving anything, so the whole mapping is
        // dropped.
        if (mprotect(start + page, page, PROT_NONE) != 0) release();
#elif defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page = info.dwPageSize;
        start = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD previous;
        if (start && !VirtualProtect(start + page, page, PAGE_NOACCESS, &previous)) release();
#endif
    }
    ~GuardedPage() { release(); }
    // A copy would share start, and both destructors would unmap the same pages.
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    // Resetting start makes a second call, as from the destructor after a failed protect, do
    // nothing.
    void release() {
        if (start == nullptr) return;
#if defined(__unix__)
        munmap(start, 2 * page);
#elif defined(_WIN32)
        VirtualFree(start, 0, MEM_RELEASE);
#endif
        start = nullptr;
    }
};

TEST(Snappy, NeverReadsPastTheBlock) {
#if defined(__unix__) || defined(_WIN32)
    // The block ends right before a page that cannot be read: any over-read crashes.
    GuardedPage guarded;
    ASSERT_NE(guarded.start, nullptr);
    const std::size_t page = guarded.page;

    std::mt19937_64 rng(4);
    Bytes out;
    for (int i = 0; i < 300; ++i) {
        const Bytes block = i % 2 ? random_block(rng).block()
                                  : libsnappy_compress(random_data(rng, rng() % 2000, i % 4));
        // A block longer than a page cannot be placed against the guard.
        if (block.size() > page) continue;
        // Every prefix from empty to whole is placed so its last byte is the last readable one, so
        // truncated blocks are covered too. The outcome is ignored, because only a crash matters
        // here.
        for (std::size_t cut = 0; cut <= block.size(); ++cut) {
            std::uint8_t* at = guarded.start + page - cut;
            // At cut 0, at is the guard page's start and the span is empty.
            if (cut > 0) std::memcpy(at, block.data(), cut);
            (void)snap::decompress_into(std::span<const std::uint8_t>(at, cut), out);
        }
    }
#else
    GTEST_SKIP() << "needs a guard page";
#endif
}

}  // namespace
