// What only the Windows build can show, through its executable under Wine: drive
// letters, verbatim paths and the other prefixes of the path rule, and publishing
// beside a bare drive or a verbatim root. These suites run against the Windows
// executable only.
//
// Wine's drive Z: is the Unix root, so the directory /tmp/x is Z:\tmp\x there, and
// the tool starts in the test's directory, on Z:.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Each command with an input it publishes from.
struct CommandWithInput {
    std::string name;  // empty for the default command
    std::string input;
};

const CommandWithInput kCommands[] = {
    {"", "in.dem"},
    {"compile-vjs", "in.vjs"},
    {"pack-vpk", "in.vjs_c"},
    {"build-session-vpk", "in.dem"},
    {"unpack-zst", "in.dem.zst"},
};

void write_input(const fs::path& path, const std::string& command) {
    if (command == "compile-vjs") {
        write_file(path, "var voice = [1, 2, 3];\n");
    } else if (command == "pack-vpk") {
        write_file(path, "a compiled resource, whatever its bytes");
    } else if (command == "unpack-zst") {
        const fs::path demo = path.parent_path() / "plain.dem";
        write_demo(demo);
        const std::string zstd = "zstd -q --rm '" + demo.string() + "' -o '" + path.string() + "'";
        ASSERT_EQ(std::system(zstd.c_str()), 0);
    } else {
        write_demo(path);
    }
}

// A verbatim path passes a trailing dot or space on to the file system, so such a name
// is no spelling of the input that the check for one could find, while the rename
// would land on the input all the same. Every command refuses it before it makes or
// deletes anything: the last component with the temporary path, a folder with the
// directory it would make; the cause is the system's invalid-name error. Without the
// verbatim prefix, Windows strips those ends itself, and the input is found.
TEST(WindowsPublishing, NamesKeepingATrailingDotOrSpaceAreRefused) {
    if (std::system("zstd --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zstd";
    enum Step { Create, CreateDirectory, MustDiffer };
    struct Form {
        const char* name;
        // The output, from the folder and the name of the input.
        std::function<std::string(const std::string& folder, const std::string& name)> output;
        Step step;
    };
    const auto upper = [](std::string text) {
        for (char& c : text) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return text;
    };
    const auto verbatim = [](const std::string& folder) { return "\\\\?\\" + folder; };
    const Form forms[] = {
        {"dot", [&](auto& f, auto& n) { return verbatim(f) + "\\" + n + "."; }, Create},
        {"space", [&](auto& f, auto& n) { return verbatim(f) + "\\" + n + " "; }, Create},
        {"dot space dot", [&](auto& f, auto& n) { return verbatim(f) + "\\" + n + ". ."; }, Create},
        {"letter case", [&](auto& f, auto& n) { return verbatim(f) + "\\" + upper(n) + "."; },
         Create},
        {"no file there", [&](auto& f, auto&) { return verbatim(f) + "\\new."; }, Create},
        // Wine's drive Z: is the Unix root, which \\?\unix\ names by its Unix path.
        {"unix form",
         [&](auto& f, auto& n) { return "\\\\?\\unix" + f.substr(2) + "\\" + n + "."; }, Create},
        {"folder", [&](auto& f, auto& n) { return verbatim(f) + ".\\" + n; }, CreateDirectory},
        {"folder with a space", [&](auto& f, auto& n) { return verbatim(f) + " \\" + n; },
         CreateDirectory},
        {"dot folder", [&](auto& f, auto& n) { return verbatim(f) + "\\.\\" + n; },
         CreateDirectory},
        {"plain path", [&](auto& f, auto& n) { return f + "\\" + n + ". ."; }, MustDiffer},
        {"plain folder", [&](auto& f, auto& n) { return f + ".\\" + n; }, MustDiffer},
    };
    for (const auto& command : kCommands) {
        for (const auto& form : forms) {
            SCOPED_TRACE(command.name + ": " + form.name);
            TempDir dir;
            fs::create_directory(dir / "d");
            write_input(dir / "d" / command.input, command.name);
            const std::string input = read_file(dir / "d" / command.input);
            const auto before = dir.listing();
            const std::string output = form.output(on_drive_z(dir / "d"), command.input);

            Outcome o =
                run_tool(dir.path(), command_line(command.name, "d\\" + command.input, output));
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.out, "");
            if (form.step == MustDiffer) {
                EXPECT_EQ(o.err, kMustDiffer) << output;
            } else {
                const std::string message = form.step == Create
                                                ? "failed to create output: " + output + ".part"
                                                : "failed to create output directory: " +
                                                      output.substr(0, output.rfind('\\'));
                EXPECT_EQ(o.err.rfind("Error: " + message + "\n\nCaused by:\n    ", 0), 0u)
                    << o.err;
                EXPECT_TRUE(o.err.ends_with(" (os error 123)\n")) << o.err;
            }
            EXPECT_EQ(read_file(dir / "d" / command.input), input);
            EXPECT_EQ(dir.listing(), before);
        }
    }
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


// A file system mounted for as long as this lives, when the test may mount one.
class MountedTmpfs {
public:
    explicit MountedTmpfs(const fs::path& at) : at_(at) {
        fs::create_directories(at_);
        const std::string mount = "mount -t tmpfs tmpfs '" + at_.string() + "' 2>/dev/null";
        mounted_ = std::system(mount.c_str()) == 0;
    }
    ~MountedTmpfs() {
        if (mounted_) (void)std::system(("umount '" + at_.string() + "'").c_str());
    }
    MountedTmpfs(const MountedTmpfs&) = delete;
    MountedTmpfs& operator=(const MountedTmpfs&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

// A stale temporary file is deleted only when the system's path for the file held is
// the temporary path's own entry. Wine gives that path in no form beyond MAX_PATH, and
// not in the NT form on a Unix file system other than the one its drive maps to: the
// run finds it another way, deletes the stale file and publishes, and still tells a
// link there from the entry itself.
TEST(WindowsPublishing, AStaleTemporaryFileIsRemovedWhereverItLies) {
    TempDir dir;
    write_file(dir / "in.vjs", "var voice = [1, 2, 3];\n");
    ASSERT_EQ(run_tool(dir.path(), {"compile-vjs", "in.vjs", "fresh"}).status, 0);
    const std::string fresh = read_file(dir / "fresh");
    write_file(dir / "theirs", "someone else's");
    std::string deep;
    for (int i = 0; i < 6; ++i) deep += std::string(i == 0 ? "" : "/") + std::string(50, 'd');
    fs::create_directories(dir / deep);
    MountedTmpfs tmpfs(dir / "mnt");
    if (tmpfs.mounted()) {
        fs::create_directory(dir / "mnt/sub");
        fs::create_directories(dir / "mnt" / deep);
    }
    struct Case {
        const char* name;
        std::string folder;  // where the output lies, relative to the test directory
        std::string output;  // as the command line gives it
        bool link = false;   // the stale file is a link to "theirs"
        bool needs_tmpfs = false;
    };
    const std::string verbatim = "\\\\?\\" + on_drive_z(dir / deep) + "\\out";
    const Case cases[] = {
        {"beyond MAX_PATH", deep, deep + "/out"},
        {"beyond MAX_PATH, verbatim", deep, verbatim},
        {"beyond MAX_PATH, a link", deep, deep + "/out", true},
        {"another file system", "mnt", "mnt/out", false, true},
        {"a folder on another file system", "mnt/sub", "mnt/sub/out", false, true},
        {"another file system, a link", "mnt/sub", "mnt/sub/out", true, true},
        {"beyond MAX_PATH on another file system", "mnt/" + deep, "mnt/" + deep + "/out", false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_tmpfs && !tmpfs.mounted()) continue;
        const fs::path part = dir / c.folder / "out.part";
        if (c.link) {
            fs::create_symlink(dir / "theirs", part);
        } else {
            write_file(part, "stale");
        }
        const Outcome o = run_tool(dir.path(), {"compile-vjs", "in.vjs", c.output});
        EXPECT_EQ(read_file(dir / "theirs"), "someone else's");
        if (c.link) {
            EXPECT_EQ(o.status, 1);
            EXPECT_TRUE(o.err.ends_with("\n\nCaused by:\n    not a regular file\n")) << o.err;
            EXPECT_TRUE(fs::is_symlink(part));
            EXPECT_FALSE(fs::exists(dir / c.folder / "out"));
        } else {
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(o.err, "");
            EXPECT_EQ(read_file(dir / c.folder / "out"), fresh);
            EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
        }
        fs::remove(part);
        fs::remove(dir / c.folder / "out");
    }
}

std::string backslashed(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

const std::string kNotRegular = "\n\nCaused by:\n    not a regular file\n";

// The cause where no entry has the temporary path's very name, but several have it in
// letter case alone.
std::string in_other_cases(const std::string& path) {
    return "\n\nCaused by:\n    several files differ from " + path + " only in letter case\n";
}

// Runs that spell the output in other letter case each make a `.part` of their own in a
// folder of a Unix file system, which keeps them apart. No entry has the temporary
// path's very name, and Wine may open one of the others and list another: none is
// deleted, and the run says why.
TEST(WindowsPublishing, StaleFilesInOtherLetterCaseOnlyAreNamed) {
    TempDir dir;
    write_file(dir / "in.vjs", "var voice = [1, 2, 3];\n");
    write_file(dir / "OUT.PART", "stale, of a run to OUT");
    write_file(dir / "Out.part", "stale, of a run to Out");
    const auto before = dir.listing();

    const Outcome o = run_tool(dir.path(), {"compile-vjs", "in.vjs", "out"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Error: failed to remove stale temporary output: out.part" +
                         in_other_cases("out.part"));
    EXPECT_EQ(read_file(dir / "OUT.PART"), "stale, of a run to OUT");
    EXPECT_EQ(read_file(dir / "Out.part"), "stale, of a run to Out");
    EXPECT_EQ(dir.listing(), before);
}

// An output that is a link that loops (to itself, or through another link) leads to no
// file, so no run holds it: every command replaces it as it is, as on Linux, and a link
// of the loop that is not the output stays.
TEST(WindowsPublishing, AnOutputThatIsALoopingLinkIsReplaced) {
    if (std::system("zstd --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zstd";
    struct Loop {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // (link, target)
        std::string output;
    };
    const Loop loops[] = {
        {"a -> a", {{"a", "a"}}, "a"},
        {"b1 -> b2 -> b1", {{"b1", "b2"}, {"b2", "b1"}}, "b1"},
    };
    for (const auto& command : kCommands) {
        TempDir fresh_dir;
        write_input(fresh_dir / command.input, command.name);
        ASSERT_EQ(
            run_tool(fresh_dir.path(), command_line(command.name, command.input, "fresh")).status,
            0);
        const std::string fresh = read_file(fresh_dir / "fresh");
        for (const auto& loop : loops) {
            SCOPED_TRACE(command.name + ": " + loop.name);
            TempDir dir;
            write_input(dir / command.input, command.name);
            std::vector<std::string> expected = {command.input};
            for (const auto& [link, target] : loop.links) {
                fs::create_symlink(target, dir / link);
                expected.push_back(link);
            }

            const Outcome o =
                run_tool(dir.path(), command_line(command.name, command.input, loop.output));
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(o.err, "");
            EXPECT_FALSE(fs::is_symlink(dir / loop.output));
            EXPECT_EQ(read_file(dir / loop.output), fresh);
            for (const auto& [link, target] : loop.links) {
                if (link != loop.output) {
                    EXPECT_TRUE(fs::is_symlink(dir / link));
                }
            }
            EXPECT_EQ(dir.listing(), sorted(expected));
        }
    }
}

// A Unix file system keeps names that differ only in letter case as two entries, and
// Wine opens a link as the file it leads to: a link at the temporary path to a sibling
// spelled in another case, or to the same name in a folder spelled so, is that link
// and not the file it leads to, which every command leaves as it was. The link is not
// deleted either (Wine would delete what it leads to), so the run fails. The same holds
// where the temporary path names both the link and its target by letter case alone.
TEST(WindowsPublishing, ALinkToAnotherLetterCaseIsNoEntryOfIt) {
    if (std::system("zstd --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zstd";
    std::string deep;
    for (int i = 0; i < 6; ++i) deep += std::string(i == 0 ? "" : "/") + std::string(50, 'd');
    struct Case {
        const char* name;
        std::string link;    // the temporary path's entry, relative to the test directory
        std::string target;  // what it leads to, relative to the link's folder
        std::function<std::string(const TempDir&)> output;
        bool needs_tmpfs = false;
        // No entry has the very name, but two have it in letter case alone.
        bool in_other_cases_only = false;
    };
    const Case cases[] = {
        {"beside it", "out.part", "OUT.PART", [](const TempDir&) { return "out"; }},
        // Wine may open the link and list its target.
        {"in a third case", "Out.part", "OUT.PART", [](const TempDir&) { return "out"; }, false,
         true},
        {"on another file system", "mnt/out.part", "OUT.PART",
         [](const TempDir&) { return "mnt\\out"; }, true},
        {"beyond MAX_PATH", deep + "/out.part", "OUT.PART",
         [&](const TempDir&) { return backslashed(deep) + "\\out"; }},
        {"beyond MAX_PATH, verbatim", deep + "/out.part", "OUT.PART",
         [&](const TempDir& d) { return "\\\\?\\" + on_drive_z(d / deep) + "\\out"; }},
        {"in a folder of another case", "m/out.part", "../M/out.part",
         [](const TempDir&) { return "m\\out"; }},
    };
    for (const auto& command : kCommands) {
        for (const auto& c : cases) {
            SCOPED_TRACE(command.name + ": " + c.name);
            TempDir dir;
            std::optional<MountedTmpfs> tmpfs;
            if (c.needs_tmpfs && !tmpfs.emplace(dir / "mnt").mounted()) continue;
            write_input(dir / command.input, command.name);
            const fs::path link = dir / c.link;
            const fs::path target = (link.parent_path() / c.target).lexically_normal();
            fs::create_directories(link.parent_path());
            fs::create_directories(target.parent_path());
            write_file(target, "someone else's");
            fs::create_symlink(c.target, link);
            const auto before = dir.listing();
            const std::string output = c.output(dir);

            const Outcome o =
                run_tool(dir.path(), command_line(command.name, command.input, output));
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.out, "");
            const std::string part = output + ".part";
            EXPECT_EQ(o.err, "Error: failed to remove stale temporary output: " + part +
                                 (c.in_other_cases_only ? in_other_cases(part) : kNotRegular));
            EXPECT_EQ(read_file(target), "someone else's");
            EXPECT_EQ(dir.listing(), before);
        }
    }
}

// Maps a Wine drive (a link in the prefix's dosdevices directory) to `root` for as
// long as this lives, and then puts back what was there.
class MappedDrive {
public:
    MappedDrive(const fs::path& prefix, const std::string& letter, const fs::path& root)
        : link_(prefix / "dosdevices" / (letter + ":")) {
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(link_))) was_ = fs::read_symlink(link_, ec);
        fs::remove(link_, ec);
        fs::create_directory_symlink(root, link_);
    }
    ~MappedDrive() {
        std::error_code ec;
        fs::remove(link_, ec);
        if (!was_.empty()) fs::create_directory_symlink(was_, link_, ec);
    }
    MappedDrive(const MappedDrive&) = delete;
    MappedDrive& operator=(const MappedDrive&) = delete;

private:
    fs::path link_;
    fs::path was_;
};

// Two drives whose folders hold the same path: a link on one to the file at that path
// on the other is that link, not the file, beyond MAX_PATH too, where Wine gives no
// final path of either; a stale file there is still removed. Wine gives the serial
// number 0 to a file on another Unix file system than its drive's root, and to any file
// on a drive mapped after it started, so the two files are alike but for the drive.
TEST(WindowsPublishing, ALinkToTheSamePathOnAnotherDriveIsNoEntryOfIt) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr) GTEST_SKIP() << "WINEPREFIX is not set";
    std::string deep = "m";
    for (int i = 0; i < 6; ++i) deep += "/" + std::string(50, 'd');
    const std::string output = "D:\\" + backslashed(deep) + "\\out";
    struct Case {
        const char* name;
        bool mounts;  // each drive's folder m is a file system of its own
    };
    const Case cases[] = {
        {"file systems of their own", true},
        {"folders of one file system", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "in.vjs", "var voice = [1, 2, 3];\n");
        ASSERT_EQ(run_tool(dir.path(), {"compile-vjs", "in.vjs", "fresh"}).status, 0);
        const std::string fresh = read_file(dir / "fresh");
        std::optional<MountedTmpfs> on_d;
        std::optional<MountedTmpfs> on_e;
        if (c.mounts) {
            on_d.emplace(dir / "d/m");
            on_e.emplace(dir / "e/m");
            if (!on_d->mounted() || !on_e->mounted()) continue;
        }
        fs::create_directories(dir / "d" / deep);
        fs::create_directories(dir / "e" / deep);
        const MappedDrive d(prefix, "d", dir / "d");
        const MappedDrive e(prefix, "e", dir / "e");
        const fs::path theirs = dir / "e" / deep / "out.part";
        const fs::path part = dir / "d" / deep / "out.part";
        write_file(theirs, "someone else's");
        fs::create_symlink(theirs, part);
        const auto before = dir.listing();

        const Outcome linked = run_tool(dir.path(), {"compile-vjs", "in.vjs", output});
        EXPECT_EQ(linked.status, 1);
        EXPECT_EQ(linked.err, "Error: failed to remove stale temporary output: " + output +
                                  ".part" + kNotRegular);
        EXPECT_EQ(read_file(theirs), "someone else's");
        EXPECT_EQ(dir.listing(), before);

        fs::remove(part);
        write_file(part, "stale");
        const Outcome stale = run_tool(dir.path(), {"compile-vjs", "in.vjs", output});
        EXPECT_EQ(stale.status, 0) << stale.err;
        EXPECT_EQ(stale.err, "");
        EXPECT_EQ(read_file(dir / "d" / deep / "out"), fresh);
        EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
        EXPECT_EQ(read_file(theirs), "someone else's");
    }
}

}  // namespace
}  // namespace plova::e2e
