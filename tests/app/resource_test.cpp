/*
 * Checks the Panorama voice resource compiler byte for byte, the size limits on its payload, and
 * the trimming of script source. The golden case pins the whole output for an empty payload. The
 * three-byte case reuses that output with two bytes patched and the payload appended.
 */
#include "resource.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plova {
namespace {

// Copies each char as a byte through the string's iterators, so embedded NUL bytes, as in the last
// trim case, survive.
std::vector<std::uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// Exact output for an empty payload: three rows of 16, so 48 bytes.
const std::vector<std::uint8_t> kEmptyHeader = {
    0x30, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    'R',  'E',  'D',  '2',  0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'D',  'A',  'T',  'A',
    0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

TEST(CompilePanoramaResource, Golden) {
    auto empty = compile_panorama_resource({});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, kEmptyHeader);

    auto abc = compile_panorama_resource(bytes("abc"));
    ASSERT_TRUE(abc.has_value());
    std::vector<std::uint8_t> expected = kEmptyHeader;
    expected[0] = 0x33;   // file size 51
    expected[36] = 0x03;  // DATA size 3
    // The payload follows unchanged, making 48 + 3 = 51 bytes.
    expected.insert(expected.end(), {0x61, 0x62, 0x63});
    EXPECT_EQ(*abc, expected);
}

TEST(CompilePanoramaResource, SizeLimits) {
    struct Case {
        std::uint64_t n;
        const char* report;  // nullptr when the size fits
    };
    // The cases bracket the point where n plus the 48 header bytes passes 0xFFFFFFFF. At
    // 0xFFFFFFFF - 48 the total lands exactly on it and fits, and one more overflows the compiled
    // size. 0x100000000 is reported as the index being too large instead.
    const Case cases[] = {
        {0, nullptr},
        {0xFFFFFFFFull - 48, nullptr},
        {0xFFFFFFFFull - 47,
         "Error: compiled Panorama voice resource is too large\n\nCaused by:\n"
         "    out of range integral type conversion attempted\n"},
        {0xFFFFFFFFull,
         "Error: compiled Panorama voice resource is too large\n\nCaused by:\n"
         "    out of range integral type conversion attempted\n"},
        {0x100000000ull,
         "Error: Panorama voice index is too large for a Source 2 resource\n\nCaused by:\n"
         "    out of range integral type conversion attempted\n"},
    };
    for (const auto& c : cases) {
        auto error = detail::resource_size_error(c.n);
        if (c.report == nullptr) {
            EXPECT_FALSE(error.has_value()) << c.n;
        } else {
            ASSERT_TRUE(error.has_value()) << c.n;
            EXPECT_EQ(error->report(), c.report) << c.n;
        }
    }
}

TEST(PrepareScriptSource, DropsOneMarkAndTrimsTheWhiteSpaceSet) {
    struct Case {
        std::string in;
        std::string out;
    };
    // One leading EF BB BF mark is dropped, and only at the very start. Then space, \t, \n, \f and
    // \r go from both ends, but \v stays, as do inner spaces and all other bytes.
    const Case cases[] = {
        {"", ""},
        {"\xEF\xBB\xBF x\n", "x"},
        {"\xEF\xBB\xBF", ""},
        {"\xEF\xBB\xBF  \r\n\n", ""},
        {"\xEF\xBB", "\xEF\xBB"},
        {" \xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        {"\t\n\f\r var a; \t\n\f\r", "var a;"},
        {"\va\v", "\va\v"},
        {"a\r\n", "a"},
        {" a b ", "a b"},
        {"\xFF\xFE", "\xFF\xFE"},
        {std::string("\0a\0", 3), std::string("\0a\0", 3)},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> in = bytes(c.in);
        auto out = prepare_script_source(in);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.out) << c.in;
        // A part of the input, not a copy.
        if (!out.empty()) {
            EXPECT_GE(out.data(), in.data());
            EXPECT_LE(out.data() + out.size(), in.data() + in.size());
        }
    }
}

}  // namespace
}  // namespace plova
