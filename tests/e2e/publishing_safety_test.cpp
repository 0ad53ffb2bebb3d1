// What publishing never does: touch the input under another name, delete anything but
// a regular file as the old output, or leave the output missing or partial when a run is
// killed at any moment of it. While a run holds its temporary file, another run to the
// same output is refused and touches nothing.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "tool.hpp"

namespace plova::e2e {
namespace {

const std::string kMustDiffer = "Error: input and output paths must differ\n";

const std::vector<std::string> kCommands = {"", "compile-vjs", "pack-vpk", "build-session-vpk",
                                            "unpack-zst"};

// Paths that differ as text but lead the output, or its temporary file, to the input.
// Each command refuses them before it writes anything.
TEST(SameFile, OutputThatReachesTheInputIsRefused) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> setup;  // after c.dem is written
        std::string input;
        std::string output;             // "<dir>" stands for the test directory's absolute path
        std::vector<std::string> made;  // entries the run may leave besides the setup's
    };
    const Case cases[] = {
        {"leading dot", [](const TempDir&) {}, "./c.dem", "c.dem", {}},
        {"absolute path", [](const TempDir&) {}, "c.dem", "<dir>/c.dem", {}},
        {"linked directory",
         [](const TempDir& d) {
             fs::create_directory(d / "demos");
             fs::rename(d / "c.dem", d / "demos/c.dem");
             fs::create_directory_symlink("demos", d / "link");
         },
         "demos/c.dem",
         "link/c.dem",
         {}},
        {"hard link",
         [](const TempDir& d) { fs::create_hard_link(d / "c.dem", d / "h.dem"); },
         "c.dem",
         "h.dem",
         {}},
        {"input is the temporary file",
         [](const TempDir& d) { fs::rename(d / "c.dem", d / "c.dem.part"); },
         "c.dem.part",
         "c.dem",
         {}},
        // "new" does not exist when the command starts: only publishing, once it has
        // made the directory, finds that the path leads back to the input.
        {"through a directory publishing makes",
         [](const TempDir&) {},
         "c.dem",
         "new/../c.dem",
         // (Windows takes ".." away from the text, and finds the input at once.)
         target_is_windows() ? std::vector<std::string>{} : std::vector<std::string>{"new/"}},
    };
    const std::string demo = demo_bytes();
    for (const auto& command : kCommands) {
        for (const auto& c : cases) {
            SCOPED_TRACE(command + ": " + c.name);
            TempDir dir;
            write_file(dir / "c.dem", demo);
            c.setup(dir);
            const auto before = dir.listing();
            std::string output = c.output;
            if (output.starts_with("<dir>")) output = dir.path().string() + output.substr(5);

            Outcome o = run_tool(dir.path(), command_line(command, c.input, output));
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(o.err, kMustDiffer);
            EXPECT_EQ(read_file(dir / c.input), demo);
            auto expected = before;
            expected.insert(expected.end(), c.made.begin(), c.made.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(dir.listing(), expected);
        }
    }
}

// Paths that differ as text and name two files run as usual: "x/.." is where the
// link x leads, not the directory x stands in.
TEST(SameFile, LinkIntoAnotherFolderNamesAnotherFile) {
    if (target_is_windows()) GTEST_SKIP() << "Windows takes \"..\" away from the text";
    TempDir dir;
    write_file(dir / "a.vjs", "var a;");
    fs::create_directories(dir / "other/sub");
    fs::create_directory_symlink("other/sub", dir / "x");
    Outcome o = run_tool(dir.path(), {"compile-vjs", "a.vjs", "x/../a.vjs"});
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(read_file(dir / "a.vjs"), "var a;");
    EXPECT_EQ(read_file(dir / "other/a.vjs").substr(48), "var a;");
}

// An output that is neither a regular file nor a directory, links followed, is
// refused before anything is written; a link that leads to a directory fails as the
// directory would, and stays.
TEST(OutputKind, OnlyARegularFileIsReplaced) {
    if (target_is_windows()) GTEST_SKIP() << "devices and FIFOs of the POSIX file system";
    if (std::system("zstd --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zstd";
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> make;  // false: cannot be made here
        bool directory;
    };
    const Case cases[] = {
        {"FIFO", [](const fs::path& p) { return mkfifo(p.c_str(), 0666) == 0; }, false},
        {"device node",
         [](const fs::path& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         false},
        {"link to a device",
         [](const fs::path& p) {
             fs::create_symlink("/dev/null", p);
             return true;
         },
         false},
        {"link to a directory",
         [](const fs::path& p) {
             fs::create_directory(p.parent_path() / "d");
             fs::create_directory_symlink("d", p);
             return true;
         },
         true},
    };
    const std::string demo = demo_bytes();
    for (const std::string command : {"", "compile-vjs", "unpack-zst"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(command + ": " + c.name);
            TempDir dir;
            write_file(dir / "in.dem", demo);
            std::string input = "in.dem";
            if (command == "unpack-zst") {
                const std::string zstd =
                    "cd '" + dir.path().string() + "' && zstd -q in.dem -o in.zst && rm in.dem";
                ASSERT_EQ(std::system(zstd.c_str()), 0);
                input = "in.zst";
            }
            if (!c.make(dir / "out")) {
                if (std::string(c.name) == "device node") continue;  // no right to mknod
                FAIL() << "cannot make " << c.name;
            }
            const auto before = dir.listing();
            const auto kind = fs::symlink_status(dir / "out").type();

            Outcome o = run_tool(dir.path(), command_line(command, input, "out"));
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.out, "");
            const std::string report = "Error: failed to replace output: out\n\nCaused by:\n    ";
            if (c.directory) {
                EXPECT_EQ(o.err, report + "Is a directory (os error 21)\n");
                // The complete temporary file waits for the next run.
                EXPECT_TRUE(fs::is_regular_file(dir / "out.part"));
                EXPECT_GT(fs::file_size(dir / "out.part"), 0u);
                auto expected = before;
                expected.push_back("out.part");
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(dir.listing(), expected);
            } else {
                EXPECT_EQ(o.err, report + "not a regular file\n");
                EXPECT_EQ(dir.listing(), before);
            }
            EXPECT_EQ(fs::symlink_status(dir / "out").type(), kind);
        }
    }
    EXPECT_TRUE(fs::exists("/dev/null"));
}

struct Command {
    std::string name;  // empty for the default command
    std::string input;
    std::string output;

    std::vector<std::string> line(const std::string& to) const {
        return command_line(name, input, to);
    }
};

// Writes the command's input into `dir`.
void write_input(const TempDir& dir, const Command& command) {
    if (command.name == "compile-vjs") {
        write_file(dir / command.input, "var voice = [1, 2, 3];\n");
        return;
    }
    write_file(dir / "in.dem", demo_bytes());
    if (command.name == "unpack-zst") {
        const std::string zstd =
            "cd '" + dir.path().string() + "' && zstd -q --rm in.dem -o " + command.input;
        ASSERT_EQ(std::system(zstd.c_str()), 0);
    }
}

const Command kCompile{"compile-vjs", "in.vjs", "out.vjs_c"};

// The output the command writes, made once by a run of its own.
std::string fresh_output(const TempDir& dir, const Command& command) {
    EXPECT_EQ(run_tool(dir.path(), command.line("new")).status, 0);
    const std::string fresh = read_file(dir / "new");
    fs::remove(dir / "new");
    return fresh;
}

// Only the command's input and its output are left in `dir`.
void expect_input_and_output_only(const TempDir& dir, const Command& command) {
    std::vector<std::string> left = {command.input, command.output};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(dir.listing(), left);
}

// Lets the live run go on: it publishes, and leaves the input and its output only.
void expect_it_publishes(StoppedRun& live, const TempDir& dir, const Command& command,
                         const std::string& fresh) {
    const Outcome published = live.finish();
    EXPECT_EQ(published.status, 0) << published.err;
    fs::permissions(dir / command.output, fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(read_file(dir / command.output), fresh);
    expect_input_and_output_only(dir, command);
}

TEST(CutShort, AKilledRunLeavesAWholeOutputAndTheNextRunPublishes) {
    if (std::system("zstd --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zstd";
    const Command commands[] = {
        {"", "in.dem", "out.vjs"},
        {"compile-vjs", "in.vjs", "out.vjs_c"},
        {"unpack-zst", "in.dem.zst", "out.dem"},
    };
    const std::string seams[] = {"before-stale-removal", "after-create", "after-flush",
                                 "before-rename",        "output-held",  "after-rename"};
    for (const auto& command : commands) {
        for (const auto& seam : seams) {
            SCOPED_TRACE(command.name + " stopped " + seam);
            TempDir dir;
            write_input(dir, command);
            const std::string fresh = fresh_output(dir, command);
            write_file(dir / command.output, "the old output");

            StoppedRun stopped(dir.path(), seam, command.line(command.output));
            ASSERT_TRUE(stopped.reached());
            const bool holds = seam != "before-stale-removal" && seam != "after-rename";
            if (holds) {
                Outcome other = run_tool(dir.path(), command.line(command.output));
                EXPECT_EQ(other.status, 1);
                EXPECT_EQ(other.out, "");
                EXPECT_EQ(other.err, "Error: failed to remove stale temporary output: " +
                                         command.output +
                                         ".part\n\nCaused by:\n    another run is writing "
                                         "this output\n");
            }
            stopped.kill();
            EXPECT_EQ(read_file(dir / command.output),
                      seam == "after-rename" ? fresh : "the old output");

            Outcome next = run_tool(dir.path(), command.line(command.output));
            EXPECT_EQ(next.status, 0) << next.err;
            EXPECT_EQ(read_file(dir / command.output), fresh);
            expect_input_and_output_only(dir, command);
        }
    }
}

// The output is a link to a file of someone else's: the link is replaced by the new
// output, and the file it led to stays as it was.
TEST(CutShort, ALinkAsTheOutputIsReplacedNotTheFileItLeadsTo) {
    TempDir dir;
    const Command command = kCompile;
    write_input(dir, command);
    const std::string fresh = fresh_output(dir, command);
    fs::create_directory(dir / "theirs");
    write_file(dir / "theirs/file", "someone else's");
    fs::create_symlink("theirs/file", dir / command.output);

    Outcome o = run_tool(dir.path(), command.line(command.output));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_file(dir / "theirs/file"), "someone else's");
    EXPECT_FALSE(fs::is_symlink(dir / command.output));
    EXPECT_EQ(read_file(dir / command.output), fresh);
}

// Someone else's link at the temporary path takes no file but itself. Linux deletes the
// link itself as stale, and publishes. Wine shows a Unix link to Windows programs as
// the file it leads to, and deleting what it opened would delete that file: so the
// run refuses what it holds there, which is not the temporary path's own entry, and
// deletes nothing. A link to the input is the input's own file under another name, and
// a dangling link is found only by the create, which takes nothing there for a file
// of a live run's.
TEST(StaleTemporary, ALinkAtTheTemporaryPathTakesNoOtherFile) {
    if (std::system("zstd --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zstd";
    enum End { Publishes, Refused, MustDiffer, Exists };
    struct Case {
        const char* name;
        std::string target;  // the link's text, relative to the test directory
        End linux_end;
        End windows_end;
    };
    const Command commands[] = {
        {"", "in.dem", "out.vjs"},
        kCompile,
        {"unpack-zst", "in.dem.zst", "out.dem"},
    };
    for (const auto& command : commands) {
        const Case cases[] = {
            {"to the output", command.output, Publishes, Refused},
            {"to the input", command.input, MustDiffer, MustDiffer},
            {"to another file", "theirs/file", Publishes, Refused},
            {"dangling", "missing", Exists, Exists},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(command.name + ": " + c.name);
            TempDir dir;
            write_input(dir, command);
            const std::string input = read_file(dir / command.input);
            const std::string fresh = fresh_output(dir, command);
            write_file(dir / command.output, "the old output");
            fs::create_directory(dir / "theirs");
            write_file(dir / "theirs/file", "someone else's");
            const std::string part = command.output + ".part";
            fs::create_symlink(c.target, dir / part);
            const auto before = dir.listing();

            Outcome o = run_tool(dir.path(), command.line(command.output));
            const End end = target_is_windows() ? c.windows_end : c.linux_end;
            EXPECT_EQ(o.status, end == Publishes ? 0 : 1) << o.err;
            if (end == Publishes) {
                EXPECT_EQ(o.err, "");
            } else {
                EXPECT_EQ(o.out, "");
            }
            if (end == Refused) {
                EXPECT_EQ(o.err, step_error("failed to remove stale temporary output: " + part,
                                            "not a regular file"));
            } else if (end == MustDiffer) {
                EXPECT_EQ(o.err, kMustDiffer);
            } else if (end == Exists) {
                const std::string report =
                    "Error: failed to create output: " + part + "\n\nCaused by:\n    ";
                if (target_is_windows()) {
                    EXPECT_EQ(o.err.rfind(report, 0), 0u) << o.err;
                    EXPECT_TRUE(o.err.ends_with(" (os error 80)\n")) << o.err;
                } else {
                    EXPECT_EQ(o.err, report + "File exists (os error 17)\n");
                }
            }
            EXPECT_EQ(read_file(dir / command.input), input);
            EXPECT_EQ(read_file(dir / "theirs/file"), "someone else's");
            if (end == Publishes) {
                EXPECT_EQ(read_file(dir / command.output), fresh);
                EXPECT_FALSE(fs::exists(fs::symlink_status(dir / part)));
                continue;
            }
            EXPECT_EQ(read_file(dir / command.output), "the old output");
            EXPECT_TRUE(fs::is_symlink(dir / part));
            EXPECT_EQ(dir.listing(), before);

            // Once the link is gone, the next run publishes.
            fs::remove(dir / part);
            Outcome next = run_tool(dir.path(), command.line(command.output));
            EXPECT_EQ(next.status, 0) << next.err;
            EXPECT_EQ(read_file(dir / command.output), fresh);
            EXPECT_EQ(read_file(dir / "theirs/file"), "someone else's");
        }
    }
}

// A temporary path that leads into a folder this user cannot search is no "nothing
// there": the look fails, the run says why, and neither creates nor replaces anything.
TEST(StaleTemporary, ALookThatFailsIsNotNothing) {
    if (target_is_windows()) GTEST_SKIP() << "Wine runs only as the owner of its prefix";
    TempDir dir;
    write_input(dir, kCompile);
    write_file(dir / kCompile.output, "the old output");
    fs::permissions(dir.path(), fs::perms::all);
    fs::create_directory(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::none);
    const std::string part = kCompile.output + ".part";
    fs::create_symlink("locked/x", dir / part);
    const auto before = dir.listing();
    RunOptions other_user;
    other_user.as_another_user = true;
    const Outcome o = run_tool(dir.path(), kCompile.line(kCompile.output), other_user);
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, step_error("failed to remove stale temporary output: " + part,
                                "Permission denied (os error 13)"));
    EXPECT_EQ(read_file(dir / kCompile.output), "the old output");
    EXPECT_EQ(dir.listing(), before);
}

// Another run, stopped at a seam, meets a live run's temporary file where it looked at
// something else a moment before, or at nothing: it fails with what it finds and
// deletes nothing, and the live run then publishes.
//
// Wine shows a FIFO to Windows programs as a pipe, which is no regular file either.
TEST(LiveFile, AFifoSwappedForALiveRunsFileStays) {
    TempDir dir;
    write_input(dir, kCompile);
    const std::string fresh = fresh_output(dir, kCompile);
    const std::string part = kCompile.output + ".part";
    ASSERT_EQ(mkfifo((dir / part).c_str(), 0666), 0);

    StoppedRun looked(dir.path(), "stale-found", kCompile.line(kCompile.output));
    ASSERT_TRUE(looked.reached());
    fs::remove(dir / part);
    StoppedRun live(dir.path(), "after-create", kCompile.line(kCompile.output));
    ASSERT_TRUE(live.reached());
    const Outcome refused = looked.finish();
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              step_error("failed to remove stale temporary output: " + part, "not a regular file"));
    EXPECT_TRUE(fs::is_regular_file(dir / part));
    expect_it_publishes(live, dir, kCompile, fresh);
}

// The live run's file may be opened by no one else (mode 000, or another user's under
// a umask of 077): the other run cannot tell whether it is held, and leaves it.
TEST(LiveFile, ALiveRunsFileThatCannotBeOpenedStays) {
    TempDir dir;
    write_input(dir, kCompile);
    const std::string fresh = fresh_output(dir, kCompile);
    const std::string part = kCompile.output + ".part";
    fs::permissions(dir.path(), fs::perms::all);

    StoppedRun live(dir.path(), "after-create", kCompile.line(kCompile.output), 0777);
    ASSERT_TRUE(live.reached());
    RunOptions other_user;
    other_user.as_another_user = true;
    const Outcome refused = run_tool(dir.path(), kCompile.line(kCompile.output), other_user);
    EXPECT_EQ(refused.status, 1);
    const std::string message = "failed to remove stale temporary output: " + part;
    if (!target_is_windows()) {
        EXPECT_EQ(refused.err, step_error(message, "Permission denied (os error 13)"));
    } else if (geteuid() == 0) {
        // Wine runs as the tests' user, and root opens anything: it finds the file held.
        EXPECT_EQ(refused.err, step_error(message, "another run is writing this output"));
    } else {
        // Wine's ERROR_ACCESS_DENIED, in the system's words.
        const std::string code = " (os error 5)\n";
        EXPECT_EQ(refused.err.rfind("Error: " + message + "\n\nCaused by:\n    ", 0), 0u)
            << refused.err;
        EXPECT_TRUE(refused.err.ends_with(code)) << refused.err;
    }
    EXPECT_TRUE(fs::exists(dir / part));
    expect_it_publishes(live, dir, kCompile, fresh);
}

// Two runs find no temporary file; the one that creates it second lost the race to a
// live run, and says so.
TEST(LiveFile, ARunThatLosesTheCreateSaysAnotherRunIsWriting) {
    if (std::system("zstd --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zstd";
    const Command commands[] = {
        {"", "in.dem", "out.vjs"},
        kCompile,
        {"unpack-zst", "in.dem.zst", "out.dem"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.name);
        TempDir dir;
        write_input(dir, command);
        const std::string fresh = fresh_output(dir, command);

        StoppedRun second(dir.path(), "before-create", command.line(command.output));
        ASSERT_TRUE(second.reached());
        StoppedRun live(dir.path(), "after-create", command.line(command.output));
        ASSERT_TRUE(live.reached());
        const Outcome lost = second.finish();
        EXPECT_EQ(lost.status, 1);
        EXPECT_EQ(lost.out, "");
        EXPECT_EQ(lost.err, step_error("failed to create output: " + command.output + ".part",
                                       "another run is writing this output"));
        expect_it_publishes(live, dir, command, fresh);
    }
}

// Every command, with the input it takes.
const Command kAllCommands[] = {
    {"", "in.dem", "out"},
    {"compile-vjs", "in.vjs", "out"},
    {"pack-vpk", "in.dem", "out"},
    {"build-session-vpk", "in.dem", "out"},
    {"unpack-zst", "in.dem.zst", "out"},
};

// The temporary file of output "out" is "out.part", which is also a name that another
// run may publish to. Two such runs at once, in either order: neither takes or replaces
// the file that the other holds, and each that exits 0 has published its own file.
TEST(Collide, AnOutputThatIsAnotherRunsTemporaryFileIsNeverTaken) {
    if (std::system("zstd --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zstd";
    const std::string refused =
        step_error("failed to replace output: out.part", "another run is writing this output");
    const std::string held = step_error("failed to remove stale temporary output: out.part",
                                        "another run is writing this output");
    for (const auto& command : kAllCommands) {
        SCOPED_TRACE(command.name);
        const Command to_part{command.name, command.input, "out.part"};
        {
            SCOPED_TRACE("the run to out holds out.part as its temporary file");
            TempDir dir;
            write_input(dir, command);
            const std::string fresh = fresh_output(dir, command);
            StoppedRun live(dir.path(), "after-create", command.line("out"));
            ASSERT_TRUE(live.reached());
            const Outcome other = run_tool(dir.path(), to_part.line("out.part"));
            EXPECT_EQ(other.status, 1);
            EXPECT_EQ(other.err, refused);
            const Outcome published = live.finish();
            EXPECT_EQ(published.status, 0) << published.err;
            EXPECT_EQ(read_file(dir / "out"), fresh);
            // The refused run's complete temporary file waits for its next run.
            EXPECT_EQ(read_file(dir / "out.part.part"), fresh);
            EXPECT_EQ(dir.listing(), sorted({command.input, "out", "out.part.part"}));
        }
        {
            SCOPED_TRACE("the run to out.part holds the old out.part for its rename");
            TempDir dir;
            write_input(dir, command);
            const std::string fresh = fresh_output(dir, command);
            write_file(dir / "out.part", "an old out.part");
            StoppedRun renaming(dir.path(), "output-held", to_part.line("out.part"));
            ASSERT_TRUE(renaming.reached());
            const Outcome other = run_tool(dir.path(), command.line("out"));
            const Outcome published = renaming.finish();
            EXPECT_EQ(published.status, 0) << published.err;
            EXPECT_EQ(read_file(dir / "out.part"), fresh);
            if (target_is_windows()) {
                // Windows holds the old output only within the rename itself: the
                // other run deletes it as stale, and both publish.
                EXPECT_EQ(other.status, 0) << other.err;
                EXPECT_EQ(read_file(dir / "out"), fresh);
                EXPECT_EQ(dir.listing(), sorted({command.input, "out", "out.part"}));
            } else {
                EXPECT_EQ(other.status, 1);
                EXPECT_EQ(other.err, held);
                EXPECT_EQ(dir.listing(), sorted({command.input, "out.part"}));
            }
        }
        {
            SCOPED_TRACE("out.part appears between the look and the rename");
            TempDir dir;
            write_input(dir, command);
            const std::string fresh = fresh_output(dir, command);
            StoppedRun renaming(dir.path(), "output-held", to_part.line("out.part"));
            ASSERT_TRUE(renaming.reached());
            StoppedRun live(dir.path(), "after-create", command.line("out"));
            ASSERT_TRUE(live.reached());
            const Outcome lost = renaming.finish();
            EXPECT_EQ(lost.status, 1);
            EXPECT_EQ(lost.err, refused);
            const Outcome published = live.finish();
            EXPECT_EQ(published.status, 0) << published.err;
            EXPECT_EQ(read_file(dir / "out"), fresh);
            EXPECT_EQ(dir.listing(), sorted({command.input, "out", "out.part.part"}));
        }
    }
}

// A live run's temporary file that this run may not open (another user's, under a umask
// of 077) is as good as held: it is never replaced as an old output.
TEST(Collide, ALiveRunsFileThatCannotBeOpenedIsNotReplaced) {
    if (target_is_windows()) GTEST_SKIP() << "Wine runs only as the owner of its prefix";
    TempDir dir;
    write_input(dir, kCompile);
    fs::permissions(dir.path(), fs::perms::all);
    StoppedRun live(dir.path(), "after-create", kCompile.line(kCompile.output), 077);
    ASSERT_TRUE(live.reached());
    RunOptions other_user;
    other_user.as_another_user = true;
    const std::string part = kCompile.output + ".part";
    const Outcome refused = run_tool(dir.path(), kCompile.line(part), other_user);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              step_error("failed to replace output: " + part,
                         geteuid() == 0 ? "Permission denied (os error 13)"
                                        : "another run is writing this output"));
    const Outcome published = live.finish();
    EXPECT_EQ(published.status, 0) << published.err;
    EXPECT_TRUE(fs::exists(dir / kCompile.output));
    EXPECT_FALSE(fs::exists(dir / part));
}

// Another program deletes the temporary file, or puts a file of its own in its place,
// while the run is about to move it: the run fails, says what it saw, and never exits 0
// over a file it did not write.
TEST(TakenAway, ATemporaryFileRemovedOrReplacedByAnotherProgram) {
    if (std::system("zstd --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zstd";
    const std::string failed = "failed to publish out.part as out";
    for (const auto& command : kAllCommands) {
        for (const bool replace : {false, true}) {
            SCOPED_TRACE(command.name + (replace ? ": replaced" : ": removed"));
            TempDir dir;
            write_input(dir, command);
            write_file(dir / "out", "the old output");
            // Removed before the run checks it; replaced after the check, so that the
            // rename moves the other program's file.
            StoppedRun stopped(dir.path(), replace ? "output-held" : "after-flush",
                               command.line("out"));
            ASSERT_TRUE(stopped.reached());
            fs::remove(dir / "out.part");
            if (replace) write_file(dir / "out.part", "another program's");
            const Outcome o = stopped.finish();
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(o.err, step_error(failed, replace ? "the temporary file was replaced"
                                                        : "the temporary file was removed"));
            EXPECT_EQ(read_file(dir / "out"), replace ? "another program's" : "the old output");
            EXPECT_EQ(dir.listing(), sorted({command.input, "out"}));
        }
    }
}

// An output that is a link to its own temporary name leads nowhere until the run makes
// that file, and then to the run's own file: the link is replaced as the entry it is,
// the run publishes, and nothing is left behind that stops the next one.
//
// Wine moves no file onto a Unix link that leads to it, and can neither delete nor move
// such a link itself, only the file it leads to: there the run says so, removes its own
// file and leaves the link as it found it, each time alike.
TEST(OwnLink, AnOutputLinkedToItsOwnTemporaryNameIsReplaced) {
    if (std::system("zstd --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zstd";
    for (const auto& command : kAllCommands) {
        SCOPED_TRACE(command.name);
        TempDir dir;
        write_input(dir, command);
        const std::string fresh = fresh_output(dir, command);
        fs::create_symlink("out.part", dir / "out");
        for (int run = 0; run < 2; ++run) {
            const Outcome o = run_tool(dir.path(), command.line("out"));
            EXPECT_EQ(dir.listing(), sorted({command.input, "out"}));
            if (target_is_windows()) {
                EXPECT_EQ(o.status, 1);
                EXPECT_EQ(o.out, "");
                EXPECT_EQ(o.err, step_error("failed to publish out.part as out",
                                            "the output is a link to the temporary file"));
                EXPECT_EQ(fs::read_symlink(dir / "out"), "out.part");
                continue;
            }
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(o.err, "");
            EXPECT_FALSE(fs::is_symlink(dir / "out"));
            EXPECT_EQ(read_file(dir / "out"), fresh);
        }
    }
}

// A run with hardly a descriptor to spare publishes to "out.part", while another run
// holds that file as the temporary file of "out". Whatever look of its runs out of
// descriptors, it never takes that for "nothing there": it fails, the live run's file
// stays, and the live run then publishes its own file.
TEST(LookFails, ARunOutOfDescriptorsNeverReplacesALiveRunsFile) {
    if (target_is_windows()) GTEST_SKIP() << "Wine needs descriptors of its own to start";
    if (std::system("zstd --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zstd";
    for (const auto& command : kAllCommands) {
        const std::string fresh = [&] {
            TempDir dir;
            write_input(dir, command);
            return fresh_output(dir, command);
        }();
        for (int limit = 4; limit <= 12; ++limit) {
            SCOPED_TRACE(command.name + ": at most " + std::to_string(limit) + " descriptors");
            TempDir dir;
            write_input(dir, command);
            StoppedRun live(dir.path(), "after-create", command.line("out"));
            ASSERT_TRUE(live.reached());
            RunOptions few;
            few.open_files = limit;
            const Outcome other = run_tool(dir.path(), command.line("out.part"), few);
            // (With descriptors inherited from the test runner, the lowest limits may
            // stop it before it runs at all.)
            EXPECT_NE(other.status, 0) << other.err;
            EXPECT_EQ(other.out, "");
            EXPECT_TRUE(fs::is_regular_file(dir / "out.part"));
            const Outcome published = live.finish();
            EXPECT_EQ(published.status, 0) << published.err;
            EXPECT_EQ(published.err, "");
            EXPECT_EQ(read_file(dir / "out"), fresh);
            // All the other run may leave is its own temporary file.
            auto left = dir.listing();
            std::erase(left, "out.part.part");
            EXPECT_EQ(left, sorted({command.input, "out"}));
        }
    }
}

}  // namespace
}  // namespace plova::e2e
