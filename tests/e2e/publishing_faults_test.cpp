// Publishing when the system fails it: the fault shim (tests/faults) makes a lock
// request, a look at a file's identity, or the rename that replaces nothing fail as a
// file system may make them fail. A failure is never taken for success: no run
// deletes or replaces a live run's file, or the input, because a call said no.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

#include "tool.hpp"

namespace plova::e2e {
namespace {

const char* const kLinuxOnly = "the fault shim is preloaded into Linux runs only";
const std::string kHeld = "another run is writing this output";
const std::string kMustDiffer = "Error: input and output paths must differ\n";

struct Command {
    std::string name;   // empty for the default command
    std::string input;  // the file name its input has in these tests
    std::string missing;  // what it says of an input it cannot find, before the path
};

const Command kAllCommands[] = {
    {"", "in.dem", "input demo does not exist: "},
    {"compile-vjs", "in.vjs", "Panorama JavaScript input does not exist: "},
    {"pack-vpk", "in.dem", "compiled voice resource does not exist: "},
    {"build-session-vpk", "in.dem", "input demo does not exist: "},
    {"unpack-zst", "in.dem.zst", "Zstandard-compressed demo does not exist: "},
};

std::vector<std::string> line(const Command& command, const std::string& output) {
    return command_line(command.name, command.input, output);
}

// What the command takes as its input, whatever the file is named.
std::string input_bytes(const std::string& command) {
    if (command == "compile-vjs") return "var voice = [1, 2, 3];\n";
    if (command != "unpack-zst") return demo_bytes();
    TempDir scratch;
    write_file(scratch / "in.dem", demo_bytes());
    const std::string zstd = "cd '" + scratch.path().string() + "' && zstd -q in.dem -o in.zst";
    EXPECT_EQ(std::system(zstd.c_str()), 0);
    return read_file(scratch / "in.zst");
}

// The bytes the command publishes for input_bytes(), made by a run of its own.
std::string fresh_output(const std::string& command) {
    TempDir scratch;
    write_file(scratch / "in", input_bytes(command));
    const Outcome o = run_tool(scratch.path(), command_line(command, "in", "out"));
    EXPECT_EQ(o.status, 0) << o.err;
    return read_file(scratch / "out");
}

// Which file the entry at the path is, the entry itself (a link as the link); zeros
// when there is none.
std::pair<dev_t, ino_t> entry_id(const fs::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return {0, 0};
    return {st.st_dev, st.st_ino};
}

RunOptions with_faults(const std::string& faults) {
    RunOptions options;
    options.faults = faults;
    return options;
}

bool have_zstd() {
    return std::system("zstd --version >/dev/null 2>&1") == 0;
}

// Each command's input and output, made once for all the tests.
struct Fixture {
    std::string input;
    std::string fresh;
};
const Fixture& fixture(const std::string& command) {
    static std::map<std::string, Fixture> made;
    auto it = made.find(command);
    if (it == made.end()) {
        it = made.emplace(command, Fixture{input_bytes(command), fresh_output(command)}).first;
    }
    return it->second;
}

// A lock request that fails says nothing about who holds the file: the lock manager
// may be out of locks or memory, or the file system keeps none that it can serve.
// Taken for a lock, it would let this run delete or replace a live run's file.
struct LockFault {
    std::string error;
    std::string cause;
};
const LockFault kLockFaults[] = {
    {"ENOLCK", "No locks available (os error 37)"},
    {"ENOMEM", "Cannot allocate memory (os error 12)"},
    {"EIO", "Input/output error (os error 5)"},
};

// A live run holds a.part, its temporary file, while another run to the same output
// cannot lock it: that run leaves it, says why, and the live run publishes.
TEST(FailedLock, AStaleFileThatCannotBeLockedIsNotRemoved) {
    if (target_is_windows()) GTEST_SKIP() << kLinuxOnly;
    if (!have_zstd()) GTEST_SKIP() << "no zstd";
    for (const auto& command : kAllCommands) {
        for (const auto& fault : kLockFaults) {
            SCOPED_TRACE(command.name + ": " + fault.error);
            TempDir dir;
            write_file(dir / command.input, fixture(command.name).input);
            StoppedRun live(dir.path(), "after-create", line(command, "a"));
            ASSERT_TRUE(live.reached());
            const auto held = entry_id(dir / "a.part");

            const Outcome other = run_tool(dir.path(), line(command, "a"),
                                           with_faults("flock:*/a.part:" + fault.error + ":0:0"));
            EXPECT_EQ(other.status, 1);
            EXPECT_EQ(other.out, "");
            EXPECT_EQ(other.err,
                      step_error("failed to remove stale temporary output: a.part", fault.cause));
            EXPECT_EQ(entry_id(dir / "a.part"), held);
            EXPECT_FALSE(fs::exists(dir / "a"));

            const Outcome published = live.finish();
            EXPECT_EQ(published.status, 0) << published.err;
            EXPECT_EQ(read_file(dir / "a"), fixture(command.name).fresh);
            EXPECT_EQ(dir.listing(), sorted({command.input, "a"}));
        }
    }
}

// The same live a.part is the old output of a run publishing to "a.part": that run
// cannot hold it for the rename, so it replaces nothing.
TEST(FailedLock, AnOldOutputThatCannotBeLockedIsNotReplaced) {
    if (target_is_windows()) GTEST_SKIP() << kLinuxOnly;
    if (!have_zstd()) GTEST_SKIP() << "no zstd";
    for (const auto& command : kAllCommands) {
        for (const auto& fault : kLockFaults) {
            SCOPED_TRACE(command.name + ": " + fault.error);
            TempDir dir;
            write_file(dir / command.input, fixture(command.name).input);
            StoppedRun live(dir.path(), "after-create", line(command, "a"));
            ASSERT_TRUE(live.reached());
            const auto held = entry_id(dir / "a.part");

            const Outcome other = run_tool(dir.path(), line(command, "a.part"),
                                           with_faults("flock:*/a.part:" + fault.error + ":0:0"));
            EXPECT_EQ(other.status, 1);
            EXPECT_EQ(other.out, "");
            EXPECT_EQ(other.err, step_error("failed to replace output: a.part", fault.cause));
            EXPECT_EQ(entry_id(dir / "a.part"), held);

            const Outcome published = live.finish();
            EXPECT_EQ(published.status, 0) << published.err;
            EXPECT_EQ(read_file(dir / "a"), fixture(command.name).fresh);
            // The refused run's complete temporary file waits for its next run.
            EXPECT_EQ(read_file(dir / "a.part.part"), fixture(command.name).fresh);
            EXPECT_EQ(dir.listing(), sorted({command.input, "a", "a.part.part"}));
        }
    }
}

// The run's new temporary file cannot be locked: the run says why and publishes
// nothing. Made without a name (O_TMPFILE), the file never gets one; made by name
// (where the file system makes no nameless file), it is left where it is, since this
// run does not hold it, and the next run removes it as stale.
TEST(FailedLock, ATemporaryFileThatCannotBeLockedIsGivenUp) {
    if (target_is_windows()) GTEST_SKIP() << kLinuxOnly;
    if (!have_zstd()) GTEST_SKIP() << "no zstd";
    struct Made {
        const char* how;
        std::string faults;  // before the lock's errno
        bool leaves_it;
    };
    const Made made[] = {
        {"made without a name", "flock:* (deleted):", false},
        {"made by name", "tmpfile:*:EOPNOTSUPP:0:0;flock:*/a.part:", true},
    };
    for (const auto& command : kAllCommands) {
        for (const auto& m : made) {
            for (const auto& fault : kLockFaults) {
                SCOPED_TRACE(command.name + ": " + m.how + ", " + fault.error);
                TempDir dir;
                write_file(dir / command.input, fixture(command.name).input);
                write_file(dir / "a", "the old output");

                const Outcome o = run_tool(dir.path(), line(command, "a"),
                                           with_faults(m.faults + fault.error + ":0:0"));
                EXPECT_EQ(o.status, 1);
                EXPECT_EQ(o.out, "");
                EXPECT_EQ(o.err, step_error("failed to create output: a.part", fault.cause));
                EXPECT_EQ(read_file(dir / "a"), "the old output");
                if (m.leaves_it) {
                    EXPECT_EQ(read_file(dir / "a.part"), "");
                    EXPECT_EQ(dir.listing(), sorted({command.input, "a", "a.part"}));
                } else {
                    EXPECT_EQ(dir.listing(), sorted({command.input, "a"}));
                }

                const Outcome next = run_tool(dir.path(), line(command, "a"));
                EXPECT_EQ(next.status, 0) << next.err;
                EXPECT_EQ(read_file(dir / "a"), fixture(command.name).fresh);
                EXPECT_EQ(dir.listing(), sorted({command.input, "a"}));
            }
        }
    }
}

// A new temporary file whose lock request fails never gets its name: the run (Y) fails
// at its create and leaves nothing, so no other run can take a file of Y's for stale,
// and Y moves no other run's file into place. Y is started to stop right before its
// move, where it would wait had its file been named unlocked. Beside it, another run
// publishes to the same output, publishes to the chained output a.part, or stops right
// after its create at the same output and is killed there.
TEST(FailedLock, ANewFileThatCannotBeLockedNeverGetsItsName) {
    if (target_is_windows()) GTEST_SKIP() << kLinuxOnly;
    if (!have_zstd()) GTEST_SKIP() << "no zstd";
    enum class Beside { SameOutput, ChainedOutput, KilledAtSameOutput };
    const std::pair<Beside, const char*> besides[] = {
        {Beside::SameOutput, "a run to the same output"},
        {Beside::ChainedOutput, "a run to a.part"},
        {Beside::KilledAtSameOutput, "a run to the same output, killed"},
    };
    const std::string old = "the old output";
    for (const auto& command : kAllCommands) {
        const std::string& fresh = fixture(command.name).fresh;
        for (const auto& fault : kLockFaults) {
            for (const auto& [beside, beside_name] : besides) {
                SCOPED_TRACE(command.name + ": " + fault.error + ", " + beside_name);
                TempDir dir;
                write_file(dir / command.input, fixture(command.name).input);
                write_file(dir / "a", old);
                // /proc names a file without a name "#<inode> (deleted)".
                StoppedRun y(dir.path(), "before-rename", line(command, "a"), std::nullopt,
                             with_faults("flock:* (deleted):" + fault.error + ":0:0"));

                std::vector<std::string> left = {command.input, "a"};
                switch (beside) {
                    case Beside::SameOutput: {
                        const Outcome z = run_tool(dir.path(), line(command, "a"));
                        EXPECT_EQ(z.status, 0) << z.err;
                        break;
                    }
                    case Beside::ChainedOutput: {
                        const Outcome x = run_tool(dir.path(), line(command, "a.part"));
                        EXPECT_EQ(x.status, 0) << x.err;
                        left.push_back("a.part");
                        break;
                    }
                    case Beside::KilledAtSameOutput: {
                        StoppedRun z(dir.path(), "after-create", line(command, "a"));
                        ASSERT_TRUE(z.reached());
                        z.kill();
                        left.push_back("a.part");  // its own, stale now
                        break;
                    }
                }
                const Outcome o = y.finish();
                EXPECT_EQ(o.status, 1);
                EXPECT_EQ(o.out, "");
                EXPECT_EQ(o.err, step_error("failed to create output: a.part", fault.cause));
                EXPECT_EQ(read_file(dir / "a"), beside == Beside::SameOutput ? fresh : old);
                if (beside == Beside::ChainedOutput) {
                    EXPECT_EQ(read_file(dir / "a.part"), fresh);
                }
                EXPECT_EQ(dir.listing(), sorted(left));

                // Nothing is left that stops the next run.
                const Outcome next = run_tool(dir.path(), line(command, "a"));
                EXPECT_EQ(next.status, 0) << next.err;
                EXPECT_EQ(read_file(dir / "a"), fresh);
            }
        }
    }
}

// Where the file system makes no nameless file, the temporary file is made by name and
// locked after, so another run may find it unlocked in between and hold it as stale, or
// have removed it already and made its own there. A lock request that fails then leaves
// the path alone: this run does not hold what it names. The other run publishes.
TEST(FailedLock, AFileMadeByNameThatCannotBeLockedIsLeftToTheOtherRun) {
    if (target_is_windows()) GTEST_SKIP() << kLinuxOnly;
    if (!have_zstd()) GTEST_SKIP() << "no zstd";
    const std::pair<std::string, const char*> moments[] = {
        {"stale-held", "holds it as stale"},
        {"after-create", "has made its own"},
    };
    for (const auto& command : kAllCommands) {
        for (const auto& [seam, moment] : moments) {
            SCOPED_TRACE(command.name + ": the other run " + moment);
            TempDir dir;
            write_file(dir / command.input, fixture(command.name).input);
            StoppedRun y(dir.path(), "create-named", line(command, "a"), std::nullopt,
                         with_faults("tmpfile:*:EOPNOTSUPP:0:0;flock:*/a.part:ENOLCK:0:0;"
                                     "flock:*/a.part (deleted):ENOLCK:0:0"));
            ASSERT_TRUE(y.reached());
            StoppedRun z(dir.path(), seam, line(command, "a"));
            ASSERT_TRUE(z.reached());
            const auto theirs = entry_id(dir / "a.part");

            const Outcome o = y.finish();
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(o.err, step_error("failed to create output: a.part",
                                        "No locks available (os error 37)"));
            EXPECT_EQ(entry_id(dir / "a.part"), theirs);

            const Outcome published = z.finish();
            EXPECT_EQ(published.status, 0) << published.err;
            EXPECT_EQ(read_file(dir / "a"), fixture(command.name).fresh);
            EXPECT_EQ(dir.listing(), sorted({command.input, "a"}));
        }
    }
}

// The input and the output, or its temporary file, name one file under two spellings;
// a look at that file's identity fails now and then (EIO), at any one look of a run, or
// at every look from one on. A look that fails tells nothing, least of all that the
// paths name two files: the run is refused, as the same file or with the look's own
// error (alone for the input's look, under the step of the output's or the temporary
// file's), and the input is never replaced or deleted. The very first look at the
// input asks only whether it exists, where a look that fails counts as absence: that
// refuses the run too, as an input that does not exist.
TEST(UnreadableIdentity, ALookThatFailsNeverLetsTheInputBeReplaced) {
    if (target_is_windows()) GTEST_SKIP() << kLinuxOnly;
    if (!have_zstd()) GTEST_SKIP() << "no zstd";
    const std::string eio = "Input/output error (os error 5)";
    struct Case {
        std::string input;
        std::string output;
        std::string pattern;  // the path whose looks fail, as the run spells it
        // What a run says when such a look fails; empty when the paths are the same
        // file by their spelling, which needs no look.
        std::string failed_look;
    };
    const Case cases[] = {
        {"in.dem", "./in.dem", "in.dem", "Error: " + eio + "\n"},
        {"in.dem", "./in.dem", "./in.dem", step_error("failed to replace output: ./in.dem", eio)},
        // The input is the output's temporary file, spelled alike, or not.
        {"x.dem.part", "x.dem", "x.dem.part", ""},
        {"x.dem.part", "x.dem", "x.dem", ""},
        {"x.dem.part", "./x.dem", "./x.dem", step_error("failed to replace output: ./x.dem", eio)},
        {"x.dem.part", "./x.dem", "./x.dem.part",
         step_error("failed to remove stale temporary output: ./x.dem.part", eio)},
    };
    for (const auto& command : kAllCommands) {
        const std::string& input = fixture(command.name).input;
        for (const auto& c : cases) {
            // Look k fails once, then looks k and on all fail, for every look a run
            // makes: until a run with look k failing once makes no look k.
            for (unsigned k = 0;; ++k) {
                ASSERT_LT(k, 40u) << "the looks at " << c.pattern << " never end";
                bool looked_k_times = false;
                for (const unsigned count : {1u, 0u}) {
                    const std::string rule = "stat:" + c.pattern + ":EIO:" + std::to_string(k) +
                                             ":" + std::to_string(count);
                    SCOPED_TRACE(command.name + ": " + c.input + " to " + c.output + ", " + rule);
                    TempDir dir;
                    TempDir logs;
                    write_file(dir / c.input, input);
                    const auto before = dir.listing();
                    RunOptions options = with_faults(rule);
                    options.faults_log = logs / "faults.log";

                    const Outcome o = run_tool(
                        dir.path(), command_line(command.name, c.input, c.output), options);
                    const std::string log = read_file(logs / "faults.log");
                    if (count == 1) looked_k_times = log.find(" failed\n") != std::string::npos;
                    EXPECT_EQ(o.status, 1) << log;
                    EXPECT_EQ(o.out, "");
                    const std::string absent = "Error: " + command.missing + c.input + "\n";
                    if (k == 0 && c.pattern == c.input) {
                        EXPECT_EQ(o.err, absent) << log;
                    } else if (c.failed_look.empty()) {
                        EXPECT_EQ(o.err, kMustDiffer) << log;
                    } else {
                        EXPECT_TRUE(o.err == kMustDiffer || o.err == c.failed_look) << o.err << log;
                    }
                    EXPECT_EQ(read_file(dir / c.input), input);
                    EXPECT_EQ(dir.listing(), before);
                }
                if (!looked_k_times) break;
            }
        }
    }
}

// A file system that serves no RENAME_NOREPLACE (EINVAL; ENOSYS from an old kernel):
// nothing at the output must still be nothing when the new file arrives, without it.
const std::string kNoReplaceErrors[] = {"EINVAL", "ENOSYS"};

TEST(NoNoReplace, ARunPublishesWithoutIt) {
    if (target_is_windows()) GTEST_SKIP() << kLinuxOnly;
    if (!have_zstd()) GTEST_SKIP() << "no zstd";
    for (const auto& command : kAllCommands) {
        for (const auto& error : kNoReplaceErrors) {
            for (const bool old_output : {false, true}) {
                SCOPED_TRACE(command.name + ": " + error +
                             (old_output ? ", over an old output" : ", no old output"));
                TempDir dir;
                write_file(dir / command.input, fixture(command.name).input);
                if (old_output) write_file(dir / "a", "the old output");
                const Outcome o = run_tool(dir.path(), line(command, "a"),
                                           with_faults("renameat2:*:" + error + ":0:0"));
                EXPECT_EQ(o.status, 0) << o.err;
                EXPECT_EQ(o.err, "");
                EXPECT_EQ(read_file(dir / "a"), fixture(command.name).fresh);
                EXPECT_EQ(dir.listing(), sorted({command.input, "a"}));
            }
        }
    }
}

// Run R0 publishes to "a.part" and found nothing there; before its move, run R1 to "a"
// creates a.part, its live temporary file. R0 must not move its file over it.
TEST(NoNoReplace, WhatAppearedAfterTheLookIsNotReplaced) {
    if (target_is_windows()) GTEST_SKIP() << kLinuxOnly;
    if (!have_zstd()) GTEST_SKIP() << "no zstd";
    for (const auto& command : kAllCommands) {
        for (const auto& error : kNoReplaceErrors) {
            SCOPED_TRACE(command.name + ": " + error);
            TempDir dir;
            write_file(dir / command.input, fixture(command.name).input);
            StoppedRun r0(dir.path(), "output-held", line(command, "a.part"), std::nullopt,
                          with_faults("renameat2:*:" + error + ":0:0"));
            ASSERT_TRUE(r0.reached());
            StoppedRun r1(dir.path(), "after-create", line(command, "a"));
            ASSERT_TRUE(r1.reached());
            const auto live = entry_id(dir / "a.part");

            const Outcome lost = r0.finish();
            EXPECT_EQ(lost.status, 1);
            EXPECT_EQ(lost.out, "");
            EXPECT_EQ(lost.err, step_error("failed to replace output: a.part", kHeld));
            EXPECT_EQ(entry_id(dir / "a.part"), live);

            const Outcome published = r1.finish();
            EXPECT_EQ(published.status, 0) << published.err;
            EXPECT_EQ(read_file(dir / "a"), fixture(command.name).fresh);
            EXPECT_EQ(dir.listing(), sorted({command.input, "a", "a.part.part"}));
        }
    }
}

// The way around the missing flag fails too (linkat refused, as some file systems
// refuse hard links): the run says so and leaves its complete temporary file; it does
// not fall back on a rename that would replace whatever appeared.
TEST(NoNoReplace, WhenTheWayAroundFailsNothingIsPublished) {
    if (target_is_windows()) GTEST_SKIP() << kLinuxOnly;
    if (!have_zstd()) GTEST_SKIP() << "no zstd";
    for (const auto& command : kAllCommands) {
        SCOPED_TRACE(command.name);
        TempDir dir;
        write_file(dir / command.input, fixture(command.name).input);
        const Outcome o = run_tool(dir.path(), line(command, "a"),
                                   with_faults("renameat2:*:EINVAL:0:0;linkat:*:EPERM:0:0"));
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, step_error("failed to publish a.part as a",
                                    "Operation not permitted (os error 1)"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "a")));
        EXPECT_EQ(read_file(dir / "a.part"), fixture(command.name).fresh);
        EXPECT_EQ(dir.listing(), sorted({command.input, "a.part"}));
    }
}

// The run cannot read its own file's identity (fstat fails): it cannot tell that the
// temporary path still names its file, nor that the output does after the move, so it
// publishes nothing. /proc names a file made without a name "#<inode> (deleted)" for
// as long as it is open, whatever names it has been given since; one made by name
// (no O_TMPFILE) is named so, and its create, which checks that the path names it,
// fails already.
TEST(OwnIdentity, ARunThatCannotReadItsOwnFilesIdentityPublishesNothing) {
    if (target_is_windows()) GTEST_SKIP() << kLinuxOnly;
    if (!have_zstd()) GTEST_SKIP() << "no zstd";
    const std::string eio = "Input/output error (os error 5)";
    struct Made {
        const char* how;
        std::string faults;
        std::string err;
    };
    const Made made[] = {
        {"made without a name", "fstat:* (deleted):EIO:0:0",
         step_error("failed to publish a.part as a", eio)},
        {"made by name", "tmpfile:*:EOPNOTSUPP:0:0;fstat:*/a.part:EIO:0:0",
         step_error("failed to create output: a.part", eio)},
    };
    for (const auto& command : kAllCommands) {
        for (const auto& m : made) {
            for (const bool old_output : {false, true}) {
                SCOPED_TRACE(command.name + ": " + m.how +
                             (old_output ? ", over an old output" : ", no old output"));
                TempDir dir;
                write_file(dir / command.input, fixture(command.name).input);
                if (old_output) write_file(dir / "a", "the old output");
                const Outcome o = run_tool(dir.path(), line(command, "a"), with_faults(m.faults));
                EXPECT_EQ(o.status, 1);
                EXPECT_EQ(o.out, "");
                EXPECT_EQ(o.err, m.err);
                if (old_output) {
                    EXPECT_EQ(read_file(dir / "a"), "the old output");
                } else {
                    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "a")));
                }
                // All it may leave is its own temporary file.
                auto left = dir.listing();
                std::erase(left, "a.part");
                EXPECT_EQ(left, old_output ? sorted({command.input, "a"})
                                           : std::vector<std::string>{command.input});
            }
        }
    }
}

// Run X publishes to "a.part" and has found nothing there; then something appears at
// a.part before X moves its file: a live run's temporary file, a stale file, a
// dangling link. X looks again and treats each as it would have at the first look,
// with the rename that replaces nothing and without it.
TEST(LookedAgain, WhatAppearsAfterTheOldOutputsLookIsLookedAtAgain) {
    if (target_is_windows()) GTEST_SKIP() << kLinuxOnly;
    if (!have_zstd()) GTEST_SKIP() << "no zstd";
    enum class Appears { LiveRun, StaleFile, DanglingLink };
    const std::pair<Appears, const char*> appearing[] = {
        {Appears::LiveRun, "a live run's temporary file"},
        {Appears::StaleFile, "a stale file"},
        {Appears::DanglingLink, "a dangling link"},
    };
    const std::pair<std::string, const char*> renames[] = {
        {"", "RENAME_NOREPLACE served"},
        {"renameat2:*:EINVAL:0:0", "no RENAME_NOREPLACE"},
    };
    for (const auto& command : kAllCommands) {
        const std::string& fresh = fixture(command.name).fresh;
        for (const auto& [faults, rename_name] : renames) {
            for (const auto& [appears, appears_name] : appearing) {
                SCOPED_TRACE(command.name + ": " + appears_name + ", " + rename_name);
                TempDir dir;
                write_file(dir / command.input, fixture(command.name).input);
                StoppedRun x(dir.path(), "output-looked", line(command, "a.part"), std::nullopt,
                             with_faults(faults));
                ASSERT_TRUE(x.reached());
                std::optional<StoppedRun> live;
                switch (appears) {
                    case Appears::LiveRun:
                        live.emplace(dir.path(), "after-create", line(command, "a"));
                        ASSERT_TRUE(live->reached());
                        break;
                    case Appears::StaleFile:
                        write_file(dir / "a.part", "a stale a.part");
                        break;
                    case Appears::DanglingLink:
                        fs::create_symlink("nowhere", dir / "a.part");
                        break;
                }
                const auto there = entry_id(dir / "a.part");

                const Outcome o = x.finish();
                if (appears == Appears::LiveRun) {
                    EXPECT_EQ(o.status, 1);
                    EXPECT_EQ(o.out, "");
                    EXPECT_EQ(o.err, step_error("failed to replace output: a.part", kHeld));
                    EXPECT_EQ(entry_id(dir / "a.part"), there);
                    const Outcome published = live->finish();
                    EXPECT_EQ(published.status, 0) << published.err;
                    EXPECT_EQ(read_file(dir / "a"), fresh);
                    EXPECT_EQ(dir.listing(), sorted({command.input, "a", "a.part.part"}));
                    continue;
                }
                EXPECT_EQ(o.status, 0) << o.err;
                EXPECT_EQ(o.err, "");
                EXPECT_FALSE(fs::is_symlink(dir / "a.part"));
                EXPECT_EQ(read_file(dir / "a.part"), fresh);
                EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "nowhere")));
                EXPECT_EQ(dir.listing(), sorted({command.input, "a.part"}));
            }
        }
    }
}

}  // namespace
}  // namespace plova::e2e
