// A block whose end the file did not supply: its missing bytes are zeros. Up to the
// limit the decoder reads them as it reads any byte; past it the block is abandoned,
// unless its outcome is settled before the decoder gets there.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compress/snappy.hpp"
#include "fault.hpp"

namespace trevane::snappy {
namespace {

using Buf = std::vector<std::uint8_t>;

std::string outcome(const std::expected<void, SnapError>& r, const Buf& out) {
    return r ? "ok " + std::string(out.begin(), out.end()) : r.error().to_string();
}

struct ZeroTailCase {
    const char* name;
    Buf supplied;         // the block's bytes that the file holds
    std::size_t zeros;    // the missing ones after them
    std::uint64_t limit;  // zeros the decoder may read
    bool abandoned;       // the limit is reached: an internal fault
};

class SnappyZeroTail : public ::testing::TestWithParam<ZeroTailCase> {};

TEST_P(SnappyZeroTail, AgreesWithTheWholeBlockOrIsAbandoned) {
    const ZeroTailCase& c = GetParam();
    Buf block = c.supplied;
    block.resize(block.size() + c.zeros, 0);
    Buf whole_out;
    const auto whole = decompress_into(block, whole_out);

    Buf out;
    if (c.abandoned) {
        EXPECT_THROW((void)detail::decompress_into_with_limit(block, out, c.supplied.size(), c.limit),
                     InternalFault);
        return;
    }
    const auto limited = detail::decompress_into_with_limit(block, out, c.supplied.size(), c.limit);
    EXPECT_EQ(outcome(limited, out), outcome(whole, whole_out));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnappyZeroTail,
    ::testing::Values(
        // Six bytes stated: "ab", then two of the four one-byte zero literals fill them;
        // the third finds no room.
        ZeroTailCase{"ZerosWithinTheLimit", {0x06, 0x04, 'a', 'b'}, 8, 100, false},
        ZeroTailCase{"ExactlyFilledByZeros", {0x06, 0x04, 'a', 'b'}, 8, 8, false},
        ZeroTailCase{"ZerosPastTheLimit", {0x06, 0x04, 'a', 'b'}, 8, 3, true},
        // Settled before the zeros: a copy reaching before the output's start, and a
        // literal longer than the room left (its count of source left includes every
        // zero, read or not).
        ZeroTailCase{"BadOffsetBeforeTheZeros", {0x0A, 0x01, 0x05}, 1000, 4, false},
        ZeroTailCase{"LiteralTooLongBeforeTheZeros", {0x01, 0x08, 'a', 'b', 'c'}, 1000, 4, false},
        // Nothing supplied: even the length varint lies in the zeros.
        ZeroTailCase{"LengthInTheZerosPastTheLimit", {}, 388, 0, true},
        // A literal whose content lies in the zeros, longer than the limit.
        ZeroTailCase{"LiteralContentPastTheLimit", {0xE8, 0x07, 0xF4, 0xE7, 0x03}, 1000, 16, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trevane::snappy
