#include "publish.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>

#include "another_run.hpp"
#include "os_errors.hpp"
#include "temp_dir.hpp"

namespace plova {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace os = testing::os;

// The command's input, which these cases never reach.
const std::string kInput = "in.dem";

std::string caused_by(const std::string& message, int code) {
    return "Error: " + message + "\n\nCaused by:\n    " + platform::os_error(code).text + "\n";
}

struct PublishCase {
    const char* name;
    std::function<void()> setup;
    const char* output;
    const char* content;
    std::string report;  // empty when publishing succeeds
    std::set<std::string> entries;
    bool needs_permission_checks = false;
    bool needs_links = false;
};

TEST(PublishOutput, StepsAndTheirFailures) {
    const PublishCase cases[] = {
        {"bare name", [] {}, "x.vjs", "script", "", {"x.vjs"}},
        {"missing parents are created",
         [] {},
         "out/sub/x.vjs",
         "script",
         "",
         {"out/", "out/sub/", "out/sub/x.vjs"}},
        {"empty buffer", [] {}, "x.vjs", "", "", {"x.vjs"}},
        {"stale temporary is deleted",
         [] { write_file("x.vjs.part", "stale and longer than the new content"); },
         "x.vjs",
         "new",
         "",
         {"x.vjs"}},
        {"existing output is replaced",
         [] { write_file("x.vjs", "old content"); },
         "x.vjs",
         "new",
         "",
         {"x.vjs"}},
        {"stale temporary is a directory",
         [] { fs::create_directory("x.vjs.part"); },
         "x.vjs",
         "script",
         caused_by("failed to remove stale temporary output: x.vjs.part", os::kIsDirectory),
         {"x.vjs.part/"}},
        {"something appears at the temporary path",
         [] { fs::create_symlink("nowhere", "x.vjs.part"); },
         "x.vjs",
         "script",
         caused_by("failed to create output: x.vjs.part", os::kFileExists),
         {"x.vjs.part"},
         false,
         true},
        {"output is a directory",
         [] { fs::create_directory("d"); },
         "d",
         "script",
         caused_by("failed to replace output: d", os::kIsDirectory),
         {"d/", "d.part"}},
        {"output ends in ..",
         [] {},
         "sub/..",
         "script",
         caused_by("failed to replace output: sub/..", os::kIsDirectory),
         {"sub/", "plova_demo_voice_data.vjs.part"}},
        {"a parent is a file",
         [] { write_file("f", "x"); },
         "f/g/x.vjs",
         "script",
         caused_by("failed to create output directory: f/g", os::kNotDirectory),
         {"f"}},
        {"rename refused",
         [] {},
         "a/",
         "script",
         caused_by("failed to publish a.part as a/", os::kNotDirectoryName),
         {"a.part"}},
        {"directory not writable",
         [] {
             fs::create_directory("ro");
             fs::permissions("ro", fs::perms::owner_read | fs::perms::owner_exec);
         },
         "ro/x.vjs",
         "script",
         caused_by("failed to create output: ro/x.vjs.part", EACCES),
         {"ro/"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_permission_checks && !testing::permission_bits_bind()) continue;
        if (c.needs_links && !os::kCanLink) continue;
        TempDir dir;
        c.setup();
        auto published = publish_output(kInput, c.output, bytes_of(c.content));
        if (c.report.empty()) {
            ASSERT_TRUE(published.has_value()) << published.error().report();
            EXPECT_EQ(read_file(c.output), c.content);
        } else {
            ASSERT_FALSE(published.has_value());
            EXPECT_EQ(published.error().report(), c.report);
        }
        EXPECT_EQ(dir.entries(), c.entries);
    }
}

TEST(PublishOutput, FailedReplacementKeepsTheCompleteTemporary) {
    TempDir dir;
    fs::create_directory("d");
    ASSERT_FALSE(publish_output(kInput, "d", bytes_of("whole content")).has_value());
    EXPECT_EQ(read_file("d.part"), "whole content");
    // The next run removes the stale temporary before writing a new one.
    fs::remove("d");
    ASSERT_TRUE(publish_output(kInput, "d", bytes_of("again")).has_value());
    EXPECT_EQ(read_file("d"), "again");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"d"}));
}

// Two runs publishing to one output at once: the one whose temporary file was taken
// over fails, moves nothing and deletes nothing, so no run ever exits successfully
// over a file it did not write.
TEST(PublishOutput, AnotherRunsTemporaryFileIsNeverMovedIntoPlace) {
    const std::string replaced =
        "Error: failed to publish x.vjs.part as x.vjs\n\nCaused by:\n    "
        "the temporary file was replaced by another run\n";
    {
        SCOPED_TRACE("the other run publishes in between");
        TempDir dir;
        write_file("x.vjs", "old");
        bool theirs_published = false;
        testing::AnotherRun other([&](const std::string&) {
            auto theirs = publish_output(kInput, "x.vjs", bytes_of("theirs"));
            theirs_published = theirs.has_value();
#ifndef _WIN32
            EXPECT_TRUE(theirs.has_value()) << theirs.error().report();
#endif
        });
        auto mine = publish_output(kInput, "x.vjs", bytes_of("mine"));
        ASSERT_TRUE(other.ran());
        ASSERT_FALSE(mine.has_value());
        EXPECT_EQ(mine.error().report(), replaced);
        // Where deleting an open file only marks it, the other run cannot make its
        // own temporary file while this one is open, and fails: the old output stays.
        EXPECT_EQ(read_file("x.vjs"), theirs_published ? "theirs" : "old");
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"x.vjs"}));
    }
    {
        SCOPED_TRACE("the other run is still writing its temporary file");
        TempDir dir;
        write_file("x.vjs", "old");
        testing::AnotherRun other([](const std::string& temporary) {
            fs::remove(temporary);
            write_file(temporary, "half");
        });
        auto mine = publish_output(kInput, "x.vjs", bytes_of("mine"));
        ASSERT_FALSE(mine.has_value());
        EXPECT_EQ(mine.error().report(), replaced);
        EXPECT_EQ(read_file("x.vjs"), "old");
#ifndef _WIN32
        // Windows lets a file that is open be deleted only when it is closed, so the
        // other run's file could not be made there.
        EXPECT_EQ(read_file("x.vjs.part"), "half");
#endif
    }
}

}  // namespace
}  // namespace plova
