// UTF-16 and UTF-8, as the Windows build converts arguments and paths. Portable
// code, so both builds check it.

#include "platform/utf16.hpp"

#include <gtest/gtest.h>

#include "text/utf8.hpp"

namespace plova::platform {
namespace {

TEST(Utf16, WellFormedTextConvertsBothWays) {
    struct Case {
        std::u16string utf16;
        std::string utf8;
    };
    const Case cases[] = {
        {u"", ""},
        {u"a.dem", "a.dem"},
        {u"\u00E9", "\xC3\xA9"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\uFFFD", "\xEF\xBF\xBD"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {u"C:\\d\\\u00E9\U0001F600.dem", "C:\\d\\\xC3\xA9\xF0\x9F\x98\x80.dem"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_from_utf16(c.utf16), c.utf8) << c.utf8;
        EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16) << c.utf8;
        EXPECT_TRUE(trevane::is_valid_utf8(utf8_from_utf16(c.utf16))) << c.utf8;
    }
}

// An unpaired surrogate keeps a three-byte form that no UTF-8 check accepts, and
// converts back to itself.
TEST(Utf16, UnpairedSurrogatesAreNotText) {
    struct Case {
        std::u16string utf16;
        std::string utf8;
    };
    const Case cases[] = {
        {u"a\xD800.dem", "a\xED\xA0\x80.dem"},
        {u"\xDC00", "\xED\xB0\x80"},
        {u"x\xDBFF", "x\xED\xAF\xBF"},
        {u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},  // the wrong order is no pair
        {u"\xD800\xD800\xDC00", "\xED\xA0\x80\xF0\x90\x80\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_from_utf16(c.utf16), c.utf8) << c.utf8;
        EXPECT_FALSE(trevane::is_valid_utf8(utf8_from_utf16(c.utf16))) << c.utf8;
        EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16) << c.utf8;
    }
}

TEST(Utf16, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"a\xFF", u"a\uFFFD"},         {"\xC3", u"\uFFFD"},
        {"\xE2\x82", u"\uFFFD"},  // one maximal subpart
        {"\xC0\x80", u"\uFFFD\uFFFD"}, {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xED\xA0", u"\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16);
    }
}

}  // namespace
}  // namespace plova::platform
