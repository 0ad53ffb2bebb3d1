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
#ifdef _WIN32
        // Prefixes: a drive ignores letter case, every other form compares exactly.
        {"c:\\d\\a.dem", "C:\\d\\a.dem", true},
        {"C:a.dem", "c:a.dem", true},
        {"C:\\d\\.\\a.dem", "c:/d/a.dem", true},
        {"C:.\\a.dem", "C:a.dem", false},
        {"C:\\d\\a.dem", "\\\\?\\C:\\d\\a.dem", false},
        {"C:", "\\\\?\\C:", false},
        {"\\\\?\\C:\\d\\a.dem", "\\\\?\\c:\\d\\a.dem", false},
        {"\\\\?\\C:\\d\\a.dem", "\\\\?\\C:\\d\\\\a.dem\\", true},
        // Inside a verbatim path only "\\" separates, and "." is a component.
        {"\\\\?\\C:\\d\\a.dem", "\\\\?\\C:\\d/a.dem", false},
        {"\\\\?\\C:\\d\\.\\a.dem", "\\\\?\\C:\\d\\a.dem", false},
        {"\\\\?\\C:\\d\\..\\a.dem", "\\\\?\\C:\\a.dem", false},
        {"\\\\?\\dir\\a.dem", "\\\\?\\dir\\a.dem", true},
        {"\\\\?\\UNC\\server\\share\\a", "\\\\server\\share\\a", false},
        {"\\\\server\\share\\a.dem", "\\\\server\\share/a.dem", true},
        {"\\\\server\\share\\a.dem", "//server/share/a.dem", false},
        {"\\\\Server\\share\\a.dem", "\\\\server\\share\\a.dem", false},
        {"\\\\.\\COM1", "\\\\.\\com1", false},
        {"\\\\.\\pipe\\x", "\\\\.\\pipe/x", true},
#else
        // No drive prefixes on this platform: the letter is part of a name and keeps its
        // case. The Windows build compares drive letters ignoring case.
        {"c:\\d\\a.dem", "C:\\d\\a.dem", false},
        {"C:\\d\\a.dem", "\\\\?\\C:\\d\\a.dem", false},
#endif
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
        {"a/", "a", ""},
        {"a/./b", "b", "a"},
        {"a/b/.", "b", "a"},
        {"./x", "x", "."},
        {"a/..", std::nullopt, "a"},
        {".", std::nullopt, ""},
        {"/", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
#ifdef _WIN32
        {"//x.vjs", std::nullopt, std::nullopt},  // a share, \\\\x.vjs, alone
        {"dir\\x.vjs", "x.vjs", "dir"},
        {"C:", std::nullopt, std::nullopt},
        {"C:x.vjs", "x.vjs", "C:"},
        {"C:\\x.vjs", "x.vjs", "C:\\"},
        {"C:\\", std::nullopt, std::nullopt},
        {"\\\\?\\C:", std::nullopt, std::nullopt},
        {"\\\\?\\C:\\", std::nullopt, std::nullopt},
        {"\\\\?\\C:\\a\\x.vjs", "x.vjs", "\\\\?\\C:\\a"},
        {"\\\\?\\C:\\a/x.vjs", "a/x.vjs", "\\\\?\\C:\\"},
        {"\\\\?\\C:\\a\\.", std::nullopt, "\\\\?\\C:\\a"},
        {"\\\\server\\share\\x.vjs", "x.vjs", "\\\\server\\share\\"},
        {"\\\\server\\share", std::nullopt, std::nullopt},
        {"\\\\.\\pipe\\x", "x", "\\\\.\\pipe\\"},
#else
        {"//x.vjs", "x.vjs", "/"},
        // A backslash is an ordinary file-name character here.
        {"dir\\x.vjs", "dir\\x.vjs", ""},
#endif
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_name(c.path), c.file_name) << c.path;
        EXPECT_EQ(parent(c.path), c.parent) << c.path;
    }
}

TEST(TemporaryOutputPath, BesideTheOutputOrInsideItWithTheFallbackName) {
    // The temporary name is joined with the platform's main separator.
    struct Case {
        const char* output;
        const char* posix;
        const char* windows;
    };
    const Case cases[] = {
        {"x.vjs", "x.vjs.part", "x.vjs.part"},
        {"out/sub/x.vjs", "out/sub/x.vjs.part", "out/sub\\x.vjs.part"},
        {"out/x.vpk", "out/x.vpk.part", "out\\x.vpk.part"},
        {"a/..", "a/../plova_demo_voice_data.vjs.part", "a/..\\plova_demo_voice_data.vjs.part"},
        {"..", "../plova_demo_voice_data.vjs.part", "..\\plova_demo_voice_data.vjs.part"},
        {"/", "/plova_demo_voice_data.vjs.part", "/plova_demo_voice_data.vjs.part"},
        {"a/", "a.part", "a.part"},
        {"a/./b", "a/b.part", "a\\b.part"},
        {".", "./plova_demo_voice_data.vjs.part", ".\\plova_demo_voice_data.vjs.part"},
        {"", "plova_demo_voice_data.vjs.part", "plova_demo_voice_data.vjs.part"},
        // A name that is not UTF-8 text is replaced, in the same directory.
        {"out/\xff.dem", "out/plova_demo_voice_data.vjs.part",
         "out\\plova_demo_voice_data.vjs.part"},
        {"out/\xc3\xa9.dem", "out/\xc3\xa9.dem.part", "out\\\xc3\xa9.dem.part"},
        {"dir\\x.vjs", "dir\\x.vjs.part", "dir\\x.vjs.part"},
        // A bare drive takes the name without a separator; a verbatim drive is no bare
        // drive; inside a verbatim path "/" is part of a name. POSIX has no prefixes.
        {"C:", "C:.part", "C:plova_demo_voice_data.vjs.part"},
        {"C:x.vjs", "C:x.vjs.part", "C:x.vjs.part"},
        {"C:\\", "C:\\.part", "C:\\plova_demo_voice_data.vjs.part"},
        {"\\\\?\\C:", "\\\\?\\C:.part", "\\\\?\\C:\\plova_demo_voice_data.vjs.part"},
        {"\\\\?\\C:\\", "\\\\?\\C:\\.part", "\\\\?\\C:\\plova_demo_voice_data.vjs.part"},
        {"\\\\?\\C:\\a\\.", "\\\\?\\C:\\a\\..part",
         "\\\\?\\C:\\a\\.\\plova_demo_voice_data.vjs.part"},
        {"\\\\?\\C:\\a/b", "\\\\?\\C:\\a/b.part", "\\\\?\\C:\\a/b.part"},
        {"\\\\server\\share", "\\\\server\\share.part",
         "\\\\server\\share\\plova_demo_voice_data.vjs.part"},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        EXPECT_EQ(temporary_output_path(c.output), c.windows) << c.output;
#else
        EXPECT_EQ(temporary_output_path(c.output), c.posix) << c.output;
#endif
    }
}

TEST(KeptTrailingDotOrSpace, OnlyVerbatimPathsKeepThem) {
    using Kept = KeptTrailingDotOrSpace;
    // POSIX has no verbatim paths: there every case is None.
    struct Case {
        const char* path;
        Kept windows;
    };
    const Case cases[] = {
        // Windows strips these ends itself, and POSIX keeps every name as it is.
        {"in.dem.", Kept::None},
        {"dir./in.dem ", Kept::None},
        {"C:\\dir.\\in.dem.", Kept::None},
        {"\\\\server\\share\\in.dem.", Kept::None},
        {"\\\\.\\C:\\in.dem.", Kept::None},
        {"//?/C:/in.dem.", Kept::None},
        {"\\\\?\\C:\\dir\\in.dem", Kept::None},
        {"\\\\?\\C:\\dir\\.dem", Kept::None},
        {"\\\\?\\C:\\", Kept::None},
        {"\\\\?\\C:", Kept::None},
        // Inside a verbatim path the name reaches the file system as typed.
        {"\\\\?\\C:\\dir\\in.dem.", Kept::InLastComponent},
        {"\\\\?\\C:\\dir\\in.dem ", Kept::InLastComponent},
        {"\\\\?\\C:\\dir\\in.dem. .", Kept::InLastComponent},
        {"\\\\?\\C:\\dir\\IN.DEM.", Kept::InLastComponent},
        {"\\\\?\\C:\\dir\\LONGNA~1.DEM.", Kept::InLastComponent},
        {"\\\\?\\C:\\dir\\in.dem.\\", Kept::InLastComponent},
        {"\\\\?\\unix\\tmp\\in.dem.", Kept::InLastComponent},
        {"\\\\?\\UNC\\server\\share\\in.dem ", Kept::InLastComponent},
        {"\\\\?\\C:\\dir\\.", Kept::InLastComponent},
        {"\\\\?\\C:\\dir\\..", Kept::InLastComponent},
        // A folder is reported before the last component.
        {"\\\\?\\C:\\dir.\\in.dem", Kept::InFolder},
        {"\\\\?\\C:\\dir \\sub\\in.dem.", Kept::InFolder},
        {"\\\\?\\C:\\dir\\.\\in.dem", Kept::InFolder},
        {"\\\\?\\C:\\dir\\..\\in.dem", Kept::InFolder},
        {"\\\\?\\unix\\tmp.\\in.dem", Kept::InFolder},
        // Only "\\" separates there: "dir/x." is one folder name.
        {"\\\\?\\C:\\dir/x.\\in.dem", Kept::InFolder},
        {"\\\\?\\C:\\dir./in.dem", Kept::None},
        // The prefix names a share or a device, no file-system name.
        {"\\\\?\\UNC\\server.\\share.\\in.dem", Kept::None},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        EXPECT_EQ(kept_trailing_dot_or_space(c.path), c.windows) << c.path;
#else
        EXPECT_EQ(kept_trailing_dot_or_space(c.path), Kept::None) << c.path;
#endif
    }
}

}  // namespace
}  // namespace plova
