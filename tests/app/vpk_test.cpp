/*
 * Tests pack_voice_vpk, which places a compiled voice resource as
 * panorama/scripts/hud/plova_demo_voice_data.vjs_c in an archive: an 82-byte tree recording the
 * data's CRC and length, then the data itself. tree_with rebuilds that tree so comparisons cover
 * every byte.
 */
#include "vpk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resource.hpp"

namespace plova {
namespace {

// Four bytes, low byte first: le32(1) is 01 00 00 00, since the char cast keeps only the low eight
// bits of each shift.
std::string le32(std::uint32_t v) {
    std::string out;
    for (int s = 0; s < 32; s += 8) out += static_cast<char>(v >> s);
    return out;
}

// The whole archive but its data: header, tree with one entry, the three list ends.
std::vector<std::uint8_t> tree_with(std::uint32_t crc, std::uint32_t length) {
    using namespace std::string_literals;
    std::string out = "\x34\x12\xAA\x55"s + le32(1) + le32(70) + "vjs_c\0"s +
                      "panorama/scripts/hud\0"s + "plova_demo_voice_data\0"s + le32(crc) +
                      "\0\0\xFF\x7F"s + le32(0) + le32(length) + "\xFF\xFF\0\0\0"s;
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

TEST(PackVoiceVpk, Golden) {
    auto empty = pack_voice_vpk({});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, tree_with(0, 0));
    EXPECT_EQ(empty->size(), 82u);

    const std::string digits = "123456789";
    auto packed = pack_voice_vpk(std::vector<std::uint8_t>(digits.begin(), digits.end()));
    ASSERT_TRUE(packed.has_value());
    ASSERT_EQ(packed->size(), 91u);
    // 0xCBF43926 is the standard CRC-32 check value of "123456789", stored low byte first at
    // offsets 61 to 64.
    EXPECT_EQ(std::vector<std::uint8_t>(packed->begin() + 61, packed->begin() + 65),
              (std::vector<std::uint8_t>{0x26, 0x39, 0xF4, 0xCB}));
    std::vector<std::uint8_t> expected = tree_with(0xCBF43926, 9);
    expected.insert(expected.end(), digits.begin(), digits.end());
    EXPECT_EQ(*packed, expected);
}

TEST(PackVoiceVpk, AnEmptyCompiledScriptMakesA130ByteArchive) {
    auto resource = compile_panorama_resource({});
    ASSERT_TRUE(resource.has_value());
    auto packed = pack_voice_vpk(*resource);
    ASSERT_TRUE(packed.has_value());
    EXPECT_EQ(packed->size(), 130u);
    // The resource follows the tree unchanged, so the empty compiled script is 130 - 82 = 48
    // bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(packed->begin() + 82, packed->end()), *resource);
}

TEST(PackVoiceVpk, SizeLimit) {
    EXPECT_FALSE(detail::vpk_size_error(0xFFFFFFFFull).has_value());
    // Lengths up to 0xFFFFFFFF fit a 32-bit entry; one more reports the failed conversion as its
    // cause.
    auto error = detail::vpk_size_error(0x100000000ull);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->report(),
              "Error: compiled voice resource is too large for a VPK entry\n\nCaused by:\n"
              "    out of range integral type conversion attempted\n");
}

}  // namespace
}  // namespace plova
