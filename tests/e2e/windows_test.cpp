// What only the Windows build can show, through its executable under Wine: drive
// letters, verbatim paths and the other prefixes of the path rule, and publishing
// beside a bare drive or a verbatim root. These suites run against the Windows
// executable only.
//
// Wine's drive Z: is the Unix root, so the directory /tmp/x is Z:\tmp\x there, and
// the tool starts in the test's directory, on Z:.

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/demo_writer.hpp"
#include "tool.hpp"

namespace plova::e2e {
namespace {

using testing::DemoWriter;
using testing::PacketBuilder;
using testing::ProtoWriter;

const std::string kMustDiffer = "Error: input and output paths must differ\n";
const std::string kNotADemo = "Error: Supports only Source 2 replays\n";

std::string on_drive_z(const fs::path& path) {
    std::string out = "Z:" + path.string();
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

void write_demo(const fs::path& path) {
    DemoWriter demo;
    demo.sync_tick(0);
    demo.packet(7, PacketBuilder().message(47, ProtoWriter().int32_field(8, 3).bytes()).bytes());
    demo.stop(7).file_info().write_to(path);
}

// Runs the default command with a file that is no demo as input: when input and
// output are equal by the path rule, or name one existing file, the run stops there;
// otherwise at the demo's signature, before anything is written.
TEST(WindowsPathRule, PrefixesAsComponents) {
    TempDir dir;
    write_file(dir / "a.dem", "not a demo");
    const std::string z = on_drive_z(dir / "a.dem");  // Z:\...\a.dem
    const std::string lower = "z" + z.substr(1);
    std::string slashes = lower;
    for (char& c : slashes) {
        if (c == '\\') c = '/';
    }
    const std::string dir_z = on_drive_z(dir.path());
    const std::string verbatim = "\\\\?\\" + z;
    const std::string verbatim_dir = "\\\\?\\" + dir_z;
    enum Expect { SamePath, SameFile, Different };
    struct Case {
        std::string input;
        std::string output;
        Expect outcome;
    };
    const Case cases[] = {
        // A drive letter compares without case, the rest as everywhere.
        {"Z:a.dem", "z:a.dem", SamePath},
        {z, lower, SamePath},
        {z, slashes, SamePath},
        {z, "z:" + dir_z.substr(2) + "\\.\\a.dem", SamePath},
        // A drive-relative path is no rooted one: Z:\a.dem is at the drive's root.
        {"Z:a.dem", "Z:\\a.dem", Different},
        // Different paths of one file: the drive's current directory is the test's.
        {"Z:a.dem", "a.dem", SameFile},
        // A drive never equals a verbatim drive as a path; both name one file.
        {z, verbatim, SameFile},
        {verbatim, z, SameFile},
        {verbatim, verbatim + "\\", SamePath},
        // Verbatim prefixes compare exactly as paths.
        {verbatim, "\\\\?\\z" + z.substr(1), SameFile},
        // Inside a verbatim path only "\" separates and "." is a component.
        {verbatim, verbatim_dir + "\\\\a.dem", SamePath},
        {verbatim, verbatim_dir + "/a.dem", Different},
        {verbatim, verbatim_dir + "\\.\\a.dem", Different},
        // Letter case and a trailing dot name the same file on Windows.
        {"a.dem", "A.DEM", SameFile},
        {"a.dem", "a.dem.", SameFile},
        {z, "Z:" + dir_z.substr(2) + "\\.\\A.Dem", SameFile},
    };
    for (const auto& c : cases) {
        Outcome o = run_tool(dir.path(), {c.input, c.output});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.outcome == Different ? kNotADemo : kMustDiffer)
            << c.input << " vs " << c.output;
    }
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"a.dem"});
}

// Folders named in another letter case are the same folders: publishing that would
// replace the input, or write its temporary file over it, is refused.
TEST(WindowsPathRule, LetterCaseReachesTheInput) {
    TempDir dir;
    fs::create_directory(dir / "demos");
    write_demo(dir / "demos/a.dem");
    write_file(dir / "demos/b.dem.part", "not a demo");
    const std::string demo = read_file(dir / "demos/a.dem");
    const std::vector<std::vector<std::string>> cases = {
        {"DEMOS\\a.dem", "demos\\a.dem"},
        {"demos\\a.dem", "Demos\\A.dem"},
        {"unpack-zst", "demos\\B.DEM.PART", "demos\\b.dem"},
        {"compile-vjs", on_drive_z(dir / "demos/a.dem"),
         "\\\\?\\" + on_drive_z(dir / "DEMOS/a.dem")},
    };
    for (const auto& args : cases) {
        Outcome o = run_tool(dir.path(), args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, kMustDiffer) << args[args.size() - 2] << " vs " << args.back();
    }
    EXPECT_EQ(read_file(dir / "demos/a.dem"), demo);
    EXPECT_EQ(dir.listing(),
              (std::vector<std::string>{"demos/", "demos/a.dem", "demos/b.dem.part"}));
}

TEST(WindowsPublishing, VerbatimAndDrivePathsPublish) {
    TempDir dir;
    write_demo(dir / "m.dem");
    const std::string verbatim_dir = "\\\\?\\" + on_drive_z(dir.path());
    Outcome plain = run_tool(dir.path(), {"m.dem", "plain.vjs"});
    ASSERT_EQ(plain.status, 0) << plain.err;

    // Missing directories are made through a verbatim path, and through a path
    // relative to the drive's current directory.
    Outcome v =
        run_tool(dir.path(), {verbatim_dir + "\\m.dem", verbatim_dir + "\\out\\sub\\v.vjs"});
    EXPECT_EQ(v.err, "");
    EXPECT_EQ(v.out, plain.out);
    EXPECT_EQ(read_file(dir / "out/sub/v.vjs"), read_file(dir / "plain.vjs"));

    Outcome d = run_tool(dir.path(), {"Z:m.dem", "Z:drive\\d.vjs"});
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(read_file(dir / "drive/d.vjs"), read_file(dir / "plain.vjs"));

    // A build-session-vpk output beside a verbatim name that holds a "/": the system
    // refuses the name, and the report shows the temporary path as composed.
    Outcome slash =
        run_tool(dir.path(), {"build-session-vpk", "m.dem", verbatim_dir + "\\x/y.vpk"});
    EXPECT_EQ(slash.status, 1);
    EXPECT_EQ(slash.err.rfind("Error: failed to create output: " + verbatim_dir + "\\x/y.vpk.part" +
                                  "\n\nCaused by:\n    ",
                              0),
              0u)
        << slash.err;

    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"drive/", "drive/d.vjs", "m.dem", "out/",
                                                       "out/sub/", "out/sub/v.vjs", "plain.vjs"}));
}

// A bare drive has no file name: the temporary file takes the fallback name right
// after the drive, so it lands in the drive's current directory; the drive itself
// is no file that could be replaced.
TEST(WindowsPublishing, BareDriveOutput) {
    TempDir dir;
    write_demo(dir / "m.dem");
    Outcome o = run_tool(dir.path(), {"m.dem", "Z:"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("Error: failed to replace output: Z:\n\nCaused by:\n    ", 0), 0u)
        << o.err;
    ASSERT_TRUE(fs::exists(dir / "plova_demo_voice_data.vjs.part"));
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"m.dem", "plova_demo_voice_data.vjs.part"}));

    // The next run to the same output finds it stale and makes it afresh.
    Outcome again = run_tool(dir.path(), {"unpack-zst", "m.dem", "z:"});
    EXPECT_EQ(again.err.rfind("Error: the decompressed file is too short to be a CS2 demo", 0), 0u)
        << again.err;
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"m.dem"});
}

// A verbatim drive with its root: the fallback name follows the root. The drive is
// made for the test (a Wine drive is a link in the prefix's dosdevices directory),
// so that its root is the test's directory.
TEST(WindowsPublishing, VerbatimRootOutput) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr) GTEST_SKIP() << "WINEPREFIX is not set";
    TempDir dir;
    write_demo(dir / "m.dem");
    const fs::path drive = fs::path(prefix) / "dosdevices" / "p:";
    fs::remove(drive);
    fs::create_directory_symlink(dir.path(), drive);
    Outcome o = run_tool(dir.path(), {"P:\\m.dem", "\\\\?\\P:\\"});
    Outcome bare = run_tool(dir.path(), {"P:\\m.dem", "\\\\?\\P:"});
    fs::remove(drive);

    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("Error: failed to replace output: \\\\?\\P:\\\n\nCaused by:\n    ", 0),
              0u)
        << o.err;
    // Without the root the path is no bare drive either: the separator is added.
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.err.rfind("Error: failed to ", 0), 0u) << bare.err;
    EXPECT_NE(bare.err.find("\\\\?\\P:\\plova_demo_voice_data.vjs.part"), std::string::npos)
        << bare.err;
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"m.dem", "plova_demo_voice_data.vjs.part"}));
}

}  // namespace
}  // namespace plova::e2e
