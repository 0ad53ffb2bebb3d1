// The command line end to end: arguments, input checks and the error report,
// through the built executable.

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/demo_writer.hpp"
#include "tool.hpp"

namespace plova::e2e {
namespace {

const std::string kUsage =
    "usage: plova-demo-voice-indexer <input.dem> <output.vjs>\n"
    "       plova-demo-voice-indexer compile-vjs <input.vjs> <output.vjs_c>\n"
    "       plova-demo-voice-indexer pack-vpk <input.vjs_c> <output.vpk>\n"
    "       plova-demo-voice-indexer build-session-vpk <input.dem> <output.vpk>\n"
    "       plova-demo-voice-indexer unpack-zst <input.dem.zst> <output.dem>";

TEST(CommandLine, UsageIsExact) { EXPECT_EQ(kUsage.size(), 342u); }

TEST(CommandLine, WrongArgumentsPrintTheUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"a.dem"},
        {"a", "b", "c", "d"},
        {"Compile-vjs", "a", "b"},
        {"compile_vjs", "a", "b"},
        {"compile-vjs ", "a", "b"},
        {"unpack", "a", "b"},
    };
    for (const auto& args : cases) {
        TempDir dir;
        write_file(dir / "a", "x");
        Outcome o = run_tool(dir.path(), args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "Error: " + kUsage + "\n");
        EXPECT_EQ(dir.listing(), std::vector<std::string>{"a"});
    }
}

TEST(CommandLine, MissingInputNamesTheCommandsInput) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"missing.dem", "out.vjs"}, "input demo does not exist: missing.dem"},
        {{"compile-vjs", "x.vjs"}, "input demo does not exist: compile-vjs"},
        {{"compile-vjs", "m.vjs", "o"}, "Panorama JavaScript input does not exist: m.vjs"},
        {{"pack-vpk", "m", "o"}, "compiled voice resource does not exist: m"},
        {{"build-session-vpk", "m", "o"}, "input demo does not exist: m"},
        {{"unpack-zst", "m", "o"}, "Zstandard-compressed demo does not exist: m"},
        {{"sub", "out.vjs"}, "input demo does not exist: sub"},
        {{"dangling", "out.vjs"}, "input demo does not exist: dangling"},
        // The input check comes before the path check.
        {{"same", "same"}, "input demo does not exist: same"},
    };
    for (const auto& [args, message] : cases) {
        TempDir dir;
        fs::create_directory(dir / "sub");
        fs::create_symlink("nowhere", dir / "dangling");
        Outcome o = run_tool(dir.path(), args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "Error: " + message + "\n");
    }
}

TEST(CommandLine, InputAndOutputMustDiffer) {
    // Compared as paths, without the file system: a leading "." is a component of
    // its own, so "./a.dem" and "a.dem" differ as paths; they name one file, which
    // refuses them all the same. "x" does not exist, so on POSIX "./x/../a.dem" names
    // no file yet, and the run goes on to read the input; Windows takes ".." away from
    // the text before it looks, and finds a.dem.
    const std::pair<const char*, bool> cases[] = {
        {"./a.dem", true}, {".//a.dem/", true},
        {"./././a.dem", true}, {"a.dem", true},
        {"./x/../a.dem", target_is_windows()},
    };
    for (const auto& [output, equal] : cases) {
        TempDir dir;
        write_file(dir / "a.dem", "x");
        Outcome o = run_tool(dir.path(), {"./a.dem", output});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, equal ? "Error: input and output paths must differ\n"
                               : "Error: Supports only Source 2 replays\n")
            << output;
    }
}

TEST(CommandLine, NotADemo) {
    TempDir dir;
    write_file(dir / "notes.txt", "hello world, this is not a demo");
    Outcome o = run_tool(dir.path(), {"notes.txt", "out/x.vjs"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Error: Supports only Source 2 replays\n");
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"notes.txt"});
}

TEST(CommandLine, ArgumentThatIsNotUnicodeIsAnInternalFault) {
    TempDir dir;
    // POSIX arguments are bytes: one that is not UTF-8. Windows arguments are UTF-16
    // code units: an unpaired surrogate (Wine would turn the byte into U+FFFD).
    Outcome o = target_is_windows()
                    ? run_tool(dir.path(), {"a\\uD800.dem", "b"}, {.utf16_escapes = true})
                    : run_tool(dir.path(), {std::string("a\xFF.dem"), "b"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("plova-demo-voice-indexer"), std::string::npos);
    const std::string tail = "Error: voice indexer worker thread panicked\n";
    ASSERT_GE(o.err.size(), tail.size());
    EXPECT_EQ(o.err.substr(o.err.size() - tail.size()), tail);
}

}  // namespace
}  // namespace plova::e2e
