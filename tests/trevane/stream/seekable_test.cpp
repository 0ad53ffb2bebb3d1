// The container reader on its own: varints, frames, short files, failed reads and seeks.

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

TEST(SeekableReader, FailedSeekIsTheErrorFromThenOn) {
    auto owned = std::make_unique<MemoryFile>(Data{0x05, 0x01, 0x00, 0x07, 0x02, 0x00});
    MemoryFile& file = *owned;
    file.fail_seeks("Illegal seek (os error 29)");
    auto r = SeekableReader::create(std::move(owned));
    ASSERT_TRUE(r);
    auto a = r->read_demo_command();
    ASSERT_TRUE(a && *a);
    EXPECT_EQ((*a)->kind, 5u);
    // The second command, still held, belongs to the old position: it is dropped.
    r->seek(0);
    EXPECT_EQ(r->error(), "Illegal seek (os error 29)");
    const std::size_t reads = file.read_calls();
    for (int i = 0; i < 2; ++i) {
        auto b = r->read_demo_command();
        ASSERT_FALSE(b);
        EXPECT_EQ(b.error().to_string(), "IO error: Illegal seek (os error 29)");
    }
    // Neither the file's position nor its data is asked for again.
    r->seek(3);
    EXPECT_EQ(file.seek_calls(), 1u);
    EXPECT_EQ(file.read_calls(), reads);
}

// A read that fails after the file has delivered n bytes: every command lying whole in
// those n bytes comes out as without the failure, then the error, again and again. Over
// every n of a small stream and every short-read size, and around the refills of a
// payload larger than the read buffer. A failure at the very end is still the error.
TEST(SeekableReader, ReadFailureDeliversTheWholeCommandsThenTheError) {
    using Command = std::tuple<std::uint32_t, std::uint32_t, bool, Data>;
    struct Stream {
        Data bytes;
        std::vector<std::size_t> ends;  // where each command's bytes end
    };
    // Frames without the file's 16-byte header, so that file offsets are stream offsets.
    const auto stream_of = [](const std::vector<std::pair<std::uint32_t, Data>>& commands) {
        DemoWriter demo;
        std::vector<std::size_t> ends;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            demo.command(commands[i].first, static_cast<std::uint32_t>(i * 70), commands[i].second,
                         i % 4 == 3);
            ends.push_back(demo.offset() - 16);
        }
        const Data all = demo.bytes();
        return Stream{Data(all.begin() + 16, all.end()), ends};
    };
    const auto read_all = [](const Data& bytes, std::uint64_t fail_after, std::size_t max_read) {
        auto file = std::make_unique<MemoryFile>(bytes);
        file->fail_after(fail_after, "Input/output error (os error 5)");
        if (max_read) file->max_read(max_read);
        auto r = SeekableReader::create(std::move(file));
        std::vector<Command> out;
        if (!r) return std::pair{out, "create: " + r.error()};
        for (;;) {
            auto c = r->read_demo_command();
            if (!c) {
                auto again = r->read_demo_command();  // the error stays
                EXPECT_EQ(again ? "delivered" : again.error().to_string(), c.error().to_string());
                return std::pair{out, c.error().to_string()};
            }
            if (!*c) return std::pair{out, std::string("end")};
            out.emplace_back((*c)->kind, (*c)->tick, (*c)->compressed,
                             Data((*c)->payload.begin(), (*c)->payload.end()));
        }
    };

    std::vector<std::pair<std::uint32_t, Data>> small;
    for (std::uint8_t i = 0; i < 24; ++i) small.emplace_back(i % 20, Data(i * 3 % 17, i));
    std::vector<std::pair<std::uint32_t, Data>> large = {
        {1, Data(10, 1)}, {7, Data(150000, 2)}, {3, {}}, {7, Data(70000, 3)}};
    for (auto& command : large) {
        Data& payload = command.second;
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= static_cast<std::uint8_t>(i);
    }
    const auto check = [&](const Stream& stream, const std::vector<std::uint64_t>& ns,
                           std::initializer_list<std::size_t> max_reads) {
        const auto [whole, end] = read_all(stream.bytes, stream.bytes.size() + 1, 0);
        ASSERT_EQ(end, "end");
        ASSERT_EQ(whole.size(), stream.ends.size());
        for (std::uint64_t n : ns) {
            std::size_t delivered = 0;
            while (delivered < stream.ends.size() && stream.ends[delivered] <= n) ++delivered;
            const std::string expected =
                n <= stream.bytes.size() ? "IO error: Input/output error (os error 5)" : "end";
            for (std::size_t max_read : max_reads) {
                const auto [commands, outcome] = read_all(stream.bytes, n, max_read);
                EXPECT_EQ(outcome, expected) << n << " " << max_read;
                EXPECT_EQ(commands, std::vector<Command>(whole.begin(), whole.begin() + delivered))
                    << n << " " << max_read;
            }
        }
    };

    const Stream small_stream = stream_of(small);
    std::vector<std::uint64_t> every;
    for (std::uint64_t n = 1; n <= small_stream.bytes.size() + 1; ++n) every.push_back(n);
    check(small_stream, every, {0, 1, 2, 5, 16});

    const Stream large_stream = stream_of(large);
    const std::uint64_t k = SeekableReader::kBufferSize;
    std::vector<std::uint64_t> around = {5, k - 1, k, k + 1, 2 * k + 7, 3 * k + 1};
    for (std::uint64_t end : large_stream.ends) {
        for (std::uint64_t n : {end - 1, end, end + 1}) around.push_back(n);
    }
    check(large_stream, around, {0, 4099});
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
