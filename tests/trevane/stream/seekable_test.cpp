// The container reader on its own: varints, frames, short files, failed seeks.

#include "stream/reader/seekable.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/demo_writer.hpp"
#include "support/memory_file.hpp"

namespace trevane {
namespace {

using plova::testing::DemoWriter;
using plova::testing::MemoryFile;
using Data = std::vector<std::uint8_t>;

SeekableReader reader_over(Data bytes, std::size_t max_read = 0) {
    auto file = std::make_unique<MemoryFile>(std::move(bytes));
    if (max_read) file->max_read(max_read);
    auto r = SeekableReader::create(std::move(file));
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
}

TEST(SeekableReader, VarintsStopAfterFiveBytes) {
    // FF FF FF FF 0F is 4294967295; a fifth byte with 0x80 set still ends the varint.
    SeekableReader r = reader_over({0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x80, 0x80, 0x80, 0x80, 0xFF,
                                    0x05, 0x80, 0x01});
    EXPECT_EQ(r.read_varint32(), 4294967295u);
    EXPECT_EQ(r.read_varint32(), 0xF0000000u);
    EXPECT_EQ(r.read_varint32(), 5u);
    EXPECT_EQ(r.read_varint32(), 128u);
    EXPECT_EQ(r.read_varint32(), 0u);  // past the end
}

TEST(SeekableReader, FramesFromShortReads) {
    // Frames spread over reads of 3 bytes each: kind 7 tick 300 size 2, then a
    // compressed-bit kind 83 (kind 19) with an empty block, which fails.
    for (std::size_t max_read : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        SeekableReader r = reader_over({0x07, 0xAC, 0x02, 0x02, 0xAB, 0xCD, 0x01, 0x00, 0x00},
                                       max_read);
        auto a = r.read_demo_command();
        ASSERT_TRUE(a && *a);
        EXPECT_EQ((*a)->kind, 7u);
        EXPECT_EQ((*a)->tick, 300u);
        EXPECT_EQ(Data((*a)->payload.begin(), (*a)->payload.end()), (Data{0xAB, 0xCD}));
        auto b = r.read_demo_command();
        ASSERT_TRUE(b && *b);
        EXPECT_EQ((*b)->kind, 1u);
        EXPECT_TRUE((*b)->payload.empty());
        auto end = r.read_demo_command();
        ASSERT_TRUE(end);
        EXPECT_FALSE(*end);
        auto again = r.read_demo_command();
        ASSERT_TRUE(again);
        EXPECT_FALSE(*again);
    }
}

// Payloads lent from the read buffer (whole reads) and payloads gathered across reads
// (short reads) are the same commands, over frames of every size around the buffer's.
TEST(SeekableReader, LentAndGatheredPayloadsAgree) {
    std::mt19937 rng(11);
    DemoWriter demo;
    for (int i = 0; i < 300; ++i) {
        const std::size_t size = i % 50 == 0 ? 70000 + rng() % 70000 : rng() % 3000;
        Data payload(size);
        for (auto& b : payload) b = static_cast<std::uint8_t>(rng() % 7 ? rng() % 4 : rng());
        demo.command(i % 20, static_cast<std::uint32_t>(i), payload, i % 3 == 0);
    }
    const auto commands = [&](std::size_t max_read) {
        SeekableReader r = reader_over(demo.bytes(), max_read);
        r.seek(16);
        std::vector<std::tuple<std::uint32_t, std::uint32_t, bool, Data>> out;
        for (;;) {
            auto c = r.read_demo_command();
            EXPECT_TRUE(c);
            if (!c || !*c) break;
            out.emplace_back((*c)->kind, (*c)->tick, (*c)->compressed,
                             Data((*c)->payload.begin(), (*c)->payload.end()));
        }
        return out;
    };
    const auto whole = commands(0);
    ASSERT_EQ(whole.size(), 300u);
    EXPECT_EQ(commands(7), whole);
    EXPECT_EQ(commands(4099), whole);
}

TEST(SeekableReader, FrameCutShortReadsZerosThenEnds) {
    SeekableReader r = reader_over({0x01, 0x02, 0x06, 0x11, 0x22});
    auto a = r.read_demo_command();
    ASSERT_TRUE(a && *a);
    EXPECT_EQ(Data((*a)->payload.begin(), (*a)->payload.end()),
              (Data{0x11, 0x22, 0, 0, 0, 0}));
    auto end = r.read_demo_command();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

TEST(SeekableReader, FailedSeekLeavesTheReaderWhereItWas) {
    auto file = std::make_unique<MemoryFile>(Data{0x05, 0x01, 0x00, 0x07, 0x02, 0x00});
    file->fail_seeks("Illegal seek (os error 29)");
    auto r = SeekableReader::create(std::move(file));
    ASSERT_TRUE(r);
    auto a = r->read_demo_command();
    ASSERT_TRUE(a && *a);
    EXPECT_EQ((*a)->kind, 5u);
    r->seek(0);
    auto b = r->read_demo_command();
    ASSERT_TRUE(b && *b);
    EXPECT_EQ((*b)->kind, 7u);
    EXPECT_EQ((*b)->tick, 2u);
}

TEST(SeekableReader, HugeClaimedSizeKeepsTheRealBytes) {
    // 4294967295 bytes claimed, three supplied: the rest reads as zero without the
    // reader touching it.
    SeekableReader r = reader_over({0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x09, 0x08, 0x07});
    auto a = r.read_demo_command();
    ASSERT_TRUE(a && *a);
    ASSERT_EQ((*a)->payload.size(), 4294967295u);
    EXPECT_EQ((*a)->payload[0], 9);
    EXPECT_EQ((*a)->payload[2], 7);
    EXPECT_EQ((*a)->payload[3], 0);
    EXPECT_EQ((*a)->payload[4294967294u], 0);
    auto end = r.read_demo_command();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

}  // namespace
}  // namespace trevane
