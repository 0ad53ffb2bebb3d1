#include "paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace plova {
namespace {

TEST(PathsEqual, ComparesComponentsWithoutTheFileSystem) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"demos/a.dem", "demos\\a.dem", true},
        {"demos//a.dem", "demos/a.dem", true},
        {"x/./a.dem", "x/a.dem", true},
        {"x/a.dem/", "x/a.dem", true},
        {"/a.dem", "\\a.dem", true},
        {"./a.dem", ".\\.\\a.dem", true},
        {"", "", true},
        {"DEMOS/a.dem", "demos/a.dem", false},
        {".\\a.dem", "a.dem", false},
        {"x/../a.dem", "a.dem", false},
        {"/a.dem", "a.dem", false},
        {"a.dem", "a.dem.", false},
        {"C:a.dem", "C:\\a.dem", false},
        // No drive prefixes on this platform: the letter is part of a name and keeps its
        // case. The Windows build compares drive letters ignoring case.
        {"c:\\d\\a.dem", "C:\\d\\a.dem", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(paths_equal(c.b, c.a), c.equal) << c.b << " vs " << c.a;
    }
}

TEST(PathParts, LastComponentAndParent) {
    struct Case {
        const char* path;
        std::optional<std::string> file_name;
        std::optional<std::string> parent;
    };
    const Case cases[] = {
        {"x.vjs", "x.vjs", ""},
        {"out/sub/x.vjs", "x.vjs", "out/sub"},
        {"out//sub//x.vjs", "x.vjs", "out//sub"},
        {"/x.vjs", "x.vjs", "/"},
        {"//x.vjs", "x.vjs", "/"},
        {"a/", "a", ""},
        {"a/./b", "b", "a"},
        {"a/b/.", "b", "a"},
        {"./x", "x", "."},
        {"a/..", std::nullopt, "a"},
        {".", std::nullopt, ""},
        {"/", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        // A backslash is an ordinary file-name character here.
        {"dir\\x.vjs", "dir\\x.vjs", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_name(c.path), c.file_name) << c.path;
        EXPECT_EQ(parent(c.path), c.parent) << c.path;
    }
}

TEST(TemporaryOutputPath, BesideTheOutputOrInsideItWithTheFallbackName) {
    struct Case {
        const char* output;
        const char* temporary;
    };
    const Case cases[] = {
        {"x.vjs", "x.vjs.part"},
        {"out/sub/x.vjs", "out/sub/x.vjs.part"},
        {"out/x.vpk", "out/x.vpk.part"},
        {"a/..", "a/../plova_demo_voice_data.vjs.part"},
        {"..", "../plova_demo_voice_data.vjs.part"},
        {"/", "/plova_demo_voice_data.vjs.part"},
        {"a/", "a.part"},
        {"a/./b", "a/b.part"},
        {".", "./plova_demo_voice_data.vjs.part"},
        {"", "plova_demo_voice_data.vjs.part"},
        // A name that is not UTF-8 text is replaced, in the same directory.
        {"out/\xff.dem", "out/plova_demo_voice_data.vjs.part"},
        {"out/\xc3\xa9.dem", "out/\xc3\xa9.dem.part"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(temporary_output_path(c.output), c.temporary) << c.output;
    }
}

}  // namespace
}  // namespace plova
