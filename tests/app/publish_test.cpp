#include "publish.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "another_run.hpp"
#include "os_errors.hpp"
#include "short_name.hpp"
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

#ifdef _WIN32
// Inside a verbatim path a name keeps its trailing dot or space: it is no spelling of the
// input that the check for one could find, and the rename may yet land on the input.
// Such an output is refused before anything is made or deleted.
TEST(PublishOutput, VerbatimNamesEndingInADotOrSpaceAreRefused) {
    TempDir dir;
    const std::string input = "a long input name.dem";
    write_file(input, "the input");
    const std::string short_name = testing::short_path(input);
    ASSERT_NE(short_name, input) << "no short names here";
    const std::string here = "\\\\?\\" + fs::current_path().string() + "\\";
    struct Case {
        std::string output;
        std::string report;
    };
    const auto last = [&](const std::string& name) {
        return Case{here + name, caused_by("failed to create output: " + here + name + ".part",
                                           os::kInvalidName)};
    };
    const Case cases[] = {
        last(input + "."),
        last(input + " "),
        last(input + ". ."),
        last("A LONG INPUT NAME.DEM."),
        last(short_name + "."),
        last("new.vjs."),
        {here + "new.\\" + input,
         caused_by("failed to create output directory: " + here + "new.", os::kInvalidName)},
        {here + ".\\" + input,
         caused_by("failed to create output directory: " + here + ".", os::kInvalidName)},
    };
    for (const auto& c : cases) {
        auto published = publish_output(input, c.output, bytes_of("mine"));
        ASSERT_FALSE(published.has_value()) << c.output;
        EXPECT_EQ(published.error().report(), c.report);
        EXPECT_EQ(read_file(input), "the input");
        EXPECT_EQ(dir.entries(), std::set<std::string>{input});
    }
}
#endif

// A hard link to the output at the temporary path: Windows keeps the output's file
// from the stale removal whatever name it is held by; POSIX unlinks that name only,
// which takes nothing from the output, and publishes.
TEST(PublishOutput, TheOutputIsNeverDeletedAsStale) {
    TempDir dir;
    write_file("x.vjs", "old");
    fs::create_hard_link("x.vjs", "x.vjs.part");
    auto published = publish_output(kInput, "x.vjs", bytes_of("mine"));
#ifdef _WIN32
    ASSERT_FALSE(published.has_value());
    EXPECT_EQ(published.error().report(),
              "Error: failed to remove stale temporary output: x.vjs.part\n\nCaused by:\n    "
              "not a regular file\n");
    EXPECT_EQ(read_file("x.vjs"), "old");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"x.vjs", "x.vjs.part"}));
#else
    ASSERT_TRUE(published.has_value()) << published.error().report();
    EXPECT_EQ(read_file("x.vjs"), "mine");
    EXPECT_EQ(dir.entries(), std::set<std::string>{"x.vjs"});
#endif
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

// What another run publishing to the same output does when it steps in.
enum class Other {
    PublishesInFull,  // it publishes "theirs"
    StillWriting,     // it has made its temporary file, written "half", and goes on
    DiedWriting,      // the same, but it ends there: its file is closed and held by nobody
};

struct OtherRun {
    Other kind;
    std::optional<std::expected<void, CommandError>> published = std::nullopt;
    std::optional<platform::File> held = std::nullopt;

    void operator()() {
        if (kind == Other::PublishesInFull) {
            published = publish_output(kInput, "x.vjs", bytes_of("theirs"));
            return;
        }
        auto prepared = prepare_temporary_output(kInput, "x.vjs");
        if (!prepared) return;
        auto file = platform::File::create_new(*prepared);
        if (!file) return;
        ASSERT_TRUE(platform::write_all(*file, bytes_of("half")).has_value());
        if (kind == Other::StillWriting) held = std::move(*file);
    }
};

const std::string kHeld =
    "Error: failed to remove stale temporary output: x.vjs.part\n\nCaused by:\n    "
    "another run is writing this output\n";
const std::string kLostTheCreate =
    "Error: failed to create output: x.vjs.part\n\nCaused by:\n    "
    "another run is writing this output\n";

// How two runs to x.vjs end.
struct EndState {
    std::string mine;    // this run's report; empty when it publishes
    std::string theirs;  // the other run's, when it publishes in full
    std::string output;
    std::optional<std::string> temporary;  // what is left at x.vjs.part
};

void expect_end_state(const TempDir& dir, const std::expected<void, CommandError>& mine,
                      OtherRun& other, const EndState& end) {
    // A live run's file is closed before it is read: Windows lets nobody open a held
    // file without leave to delete it.
    other.held.reset();
    EXPECT_EQ(mine ? "" : mine.error().report(), end.mine);
    if (other.kind == Other::PublishesInFull) {
        ASSERT_TRUE(other.published.has_value());
        EXPECT_EQ(*other.published ? "" : other.published->error().report(), end.theirs);
    }
    EXPECT_EQ(read_file("x.vjs"), end.output);
    std::set<std::string> entries = {"x.vjs"};
    if (end.temporary) {
        entries.insert("x.vjs.part");
        EXPECT_EQ(read_file("x.vjs.part"), *end.temporary);
    }
    EXPECT_EQ(dir.entries(), entries);
}

struct SeamCase : EndState {
    SeamCase(detail::PublishSeam seam, Other other, std::string mine, std::string theirs,
             std::string output, std::optional<std::string> temporary)
        : EndState{std::move(mine), std::move(theirs), std::move(output), std::move(temporary)},
          seam(seam),
          other(other) {}
    detail::PublishSeam seam;
    Other other;
};

// Another run steps in at each seam of a publishing. Whatever it does, neither run
// deletes, moves or writes the other's temporary file, a run that succeeds has put its
// own bytes in place, and the output path always holds a complete output.
TEST(PublishOutput, RunsAtTheSameTimeNeverTakeEachOthersFiles) {
    using Seam = detail::PublishSeam;
    std::vector<SeamCase> cases = {
        {Seam::BeforeStaleRemoval, Other::PublishesInFull, "", "", "mine", std::nullopt},
        {Seam::BeforeStaleRemoval, Other::StillWriting, kHeld, "", "old", "half"},
        {Seam::BeforeStaleRemoval, Other::DiedWriting, "", "", "mine", std::nullopt},
        // Both found no temporary file; the other made its own first.
        {Seam::BeforeCreate, Other::PublishesInFull, "", "", "mine", std::nullopt},
        {Seam::BeforeCreate, Other::StillWriting, kLostTheCreate, "", "old", "half"},
        {Seam::BeforeCreate, Other::DiedWriting,
         caused_by("failed to create output: x.vjs.part", os::kFileExists), "", "old", "half"},
        // This run's file is in place and still held: the other run never replaces
        // it, and its complete temporary file waits for the next run to delete it.
        {Seam::AfterRename, Other::PublishesInFull, "",
         "Error: failed to replace output: x.vjs\n\nCaused by:\n    "
         "another run is writing this output\n",
         "mine", "theirs"},
        {Seam::AfterRename, Other::StillWriting, "", "", "mine", "half"},
        {Seam::AfterRename, Other::DiedWriting, "", "", "mine", "half"},
    };
    // While this run holds its temporary file, the other run can neither remove it
    // nor make its own.
    for (Seam held : {Seam::AfterCreate, Seam::AfterFlush, Seam::BeforeRename, Seam::OutputHeld}) {
        cases.push_back({held, Other::PublishesInFull, "", kHeld, "mine", std::nullopt});
        cases.push_back({held, Other::StillWriting, "", "", "mine", std::nullopt});
        cases.push_back({held, Other::DiedWriting, "", "", "mine", std::nullopt});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE("seam " + std::to_string(static_cast<int>(c.seam)) + ", other run " +
                     std::to_string(static_cast<int>(c.other)));
        TempDir dir;
        write_file("x.vjs", "old");
        OtherRun other{c.other};
        std::expected<void, CommandError> mine;
        {
            testing::AnotherRun stepping_in(c.seam, [&](const std::string&) { other(); });
            mine = publish_output(kInput, "x.vjs", bytes_of("mine"));
            ASSERT_TRUE(stepping_in.ran());
        }
        expect_end_state(dir, mine, other, c);
    }
}

// What the stale removal or the create looked at gives way, at once, to another run's
// live file: that file is never deleted, and this run fails with what it found.
TEST(PublishOutput, ALiveFileSwappedInForWhatWasLookedAtStays) {
    using Seam = platform::detail::FileSeam;
    const std::string not_regular =
        "Error: failed to remove stale temporary output: x.vjs.part\n\nCaused by:\n    "
        "not a regular file\n";
    struct Case {
        const char* name;
        Seam seam;
        std::function<void()> setup;  // what is at x.vjs.part before the run
        bool swapped;                 // the other run first deletes it; else it only steps in
        Other other;
        EndState end;
        bool link = false;
    };
    const auto stale = [] { write_file("x.vjs.part", "stale"); };
    const auto dangling = [] { fs::create_symlink("nowhere", "x.vjs.part"); };
    const Case cases[] = {
        {"a directory",
         Seam::StaleFound,
         [] { fs::create_directory("x.vjs.part"); },
         true,
         Other::StillWriting,
         {caused_by("failed to remove stale temporary output: x.vjs.part", os::kIsDirectory), "",
          "old", "half"}},
#ifndef _WIN32
        {"a FIFO",
         Seam::StaleFound,
         [] { ASSERT_EQ(::mkfifo("x.vjs.part", 0666), 0); },
         true,
         Other::StillWriting,
         {not_regular, "", "old", "half"}},
#endif
        {"a dead run's file",
         Seam::StaleFound,
         stale,
         true,
         Other::StillWriting,
         {kHeld, "", "old", "half"}},
        // Held by this run from its look on: the other run can neither delete it nor
        // replace it.
        {"a dead run's file, held",
         Seam::StaleHeld,
         stale,
         false,
         Other::PublishesInFull,
         {"", kHeld, "mine", std::nullopt}},
        {"a dangling link",
         Seam::CreateTaken,
         dangling,
         true,
         Other::StillWriting,
         {kLostTheCreate, "", "old", "half"},
         true},
        // The live run's file is gone again when this run asks: it was published.
        {"a dangling link, for a run that publishes",
         Seam::CreateTaken,
         dangling,
         true,
         Other::PublishesInFull,
         {kLostTheCreate, "", "theirs", std::nullopt},
         true},
        {"a dangling link, for a dead run's file",
         Seam::CreateTaken,
         dangling,
         true,
         Other::DiedWriting,
         {caused_by("failed to create output: x.vjs.part", os::kFileExists), "", "old", "half"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.link && !os::kCanLink) continue;
        TempDir dir;
        write_file("x.vjs", "old");
        c.setup();
        OtherRun other{c.other};
        std::expected<void, CommandError> mine;
        {
            testing::AnotherRun stepping_in(c.seam, [&](const std::string& temporary) {
                if (c.swapped) fs::remove(temporary);
                other();
            });
            mine = publish_output(kInput, "x.vjs", bytes_of("mine"));
            ASSERT_TRUE(stepping_in.ran());
        }
        expect_end_state(dir, mine, other, c.end);
    }
}

// Another program (not a run of this tool) deletes the temporary file, or the output
// just put in place, and may write a file of its own there. The run never exits 0 over
// a file it did not write, and says what it saw. Windows refuses that program the
// deletion of a file the run holds, and the run publishes its own file.
TEST(PublishOutput, AFileTakenAwayByAnotherProgramIsNeverPublishedAsTheRunsOwn) {
    using Seam = detail::PublishSeam;
    const auto failed = [](const std::string& cause) {
        return "Error: failed to publish x.vjs.part as x.vjs\n\nCaused by:\n    " + cause + "\n";
    };
    const std::string removed = failed("the temporary file was removed");
    const std::string replaced = failed("the temporary file was replaced");
    struct Case {
        const char* name;
        Seam seam;
        bool output;  // the program takes the output away; else the temporary file
        bool writes;  // and writes "half" in its place
        std::string report;
        std::optional<std::string> output_left;
        std::optional<std::string> temporary_left;
    };
    const Case cases[] = {
        {"removed before the check", Seam::AfterFlush, false, false, removed, "old", std::nullopt},
        {"replaced before the check", Seam::AfterFlush, false, true, replaced, "old", "half"},
        // Past the check, the rename moves what the path names by then; the run finds
        // it in place of its own, and fails.
        {"replaced before the hold", Seam::BeforeRename, false, true, replaced, "half",
         std::nullopt},
        {"removed before the rename", Seam::OutputHeld, false, false, removed, "old", std::nullopt},
        {"replaced before the rename", Seam::OutputHeld, false, true, replaced, "half",
         std::nullopt},
        {"output replaced after the rename", Seam::AfterRename, true, true, replaced, "half",
         std::nullopt},
        {"output removed after the rename", Seam::AfterRename, true, false,
         failed(platform::os_error(os::kNoSuchFile).text), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file("x.vjs", "old");
        bool took = false;
        testing::AnotherRun other(c.seam, [&](const std::string& temporary) {
            const std::string path = c.output ? "x.vjs" : temporary;
            std::error_code ec;
            took = fs::remove(path, ec);
            if (took && c.writes) write_file(path, "half");
        });
        auto mine = publish_output(kInput, "x.vjs", bytes_of("mine"));
        ASSERT_TRUE(other.ran());
        EXPECT_EQ(took, !testing::os::kHeldFilesRefuseDeletion);
        std::set<std::string> entries;
        if (took) {
            EXPECT_EQ(mine ? "" : mine.error().report(), c.report);
            if (c.output_left) {
                entries.insert("x.vjs");
                EXPECT_EQ(read_file("x.vjs"), *c.output_left);
            }
            if (c.temporary_left) {
                entries.insert("x.vjs.part");
                EXPECT_EQ(read_file("x.vjs.part"), *c.temporary_left);
            }
        } else {
            ASSERT_TRUE(mine.has_value()) << mine.error().report();
            EXPECT_EQ(read_file("x.vjs"), "mine");
            entries = {"x.vjs"};
        }
        EXPECT_EQ(dir.entries(), entries);
    }
}

// Another program puts at the temporary path a link to the run's own file (here by a
// hard link of it, as /proc/<pid>/fd/<n> would lead to it), before the check or after
// it. A link is not the run's file: the checks before and after the rename look at the
// entry itself, and the run never exits 0 over a link that would dangle once it ends.
TEST(PublishOutput, ALinkToTheRunsOwnFileIsNotTheRunsFile) {
    if (!os::kCanLink) GTEST_SKIP() << "no links here";
    using Seam = detail::PublishSeam;
    struct Case {
        const char* name;
        Seam seam;
        bool output_is_link;  // the rename moved the link to the output
    };
    const Case cases[] = {
        {"before the check", Seam::AfterFlush, false},
        {"after the check", Seam::OutputHeld, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file("x.vjs", "old");
        testing::AnotherRun other(c.seam, [](const std::string& temporary) {
            fs::create_hard_link(temporary, "mine");
            fs::remove(temporary);
            fs::create_symlink("mine", temporary);
        });
        auto mine = publish_output(kInput, "x.vjs", bytes_of("mine"));
        ASSERT_TRUE(other.ran());
        ASSERT_FALSE(mine.has_value());
        EXPECT_EQ(mine.error().report(),
                  "Error: failed to publish x.vjs.part as x.vjs\n\nCaused by:\n    "
                  "the temporary file was replaced\n");
        EXPECT_EQ(fs::is_symlink("x.vjs"), c.output_is_link);
        EXPECT_EQ(read_file("x.vjs"), c.output_is_link ? "mine" : "old");
        // The link at the temporary path stays where the run found it.
        EXPECT_EQ(fs::is_symlink("x.vjs.part"), !c.output_is_link);
        EXPECT_EQ(read_file("mine"), "mine");
    }
}

// An output that is a link to its own temporary name leads to the run's file once that
// exists, and so does a hard link of it: either is replaced as an entry, the run
// publishes, and so does the next run.
TEST(PublishOutput, AnOutputThatLeadsToItsOwnTemporaryFileIsReplaced) {
    for (const bool symbolic : {true, false}) {
        SCOPED_TRACE(symbolic ? "a link to x.vjs.part" : "a hard link of x.vjs.part");
        if (symbolic && !os::kCanLink) continue;
        TempDir dir;
        if (symbolic) fs::create_symlink("x.vjs.part", "x.vjs");
        testing::AnotherRun other(detail::PublishSeam::AfterCreate,
                                  [&](const std::string& temporary) {
                                      if (!symbolic) fs::create_hard_link(temporary, "x.vjs");
                                  });
        auto mine = publish_output(kInput, "x.vjs", bytes_of("mine"));
        ASSERT_TRUE(mine.has_value()) << mine.error().report();
        EXPECT_FALSE(fs::is_symlink("x.vjs"));
        EXPECT_EQ(read_file("x.vjs"), "mine");
        // On POSIX a hard link keeps both names of the one file; Windows removes the
        // temporary name, which its next stale removal would refuse as the output's.
        std::set<std::string> left = {"x.vjs"};
#ifndef _WIN32
        if (!symbolic) left.insert("x.vjs.part");
#endif
        EXPECT_EQ(dir.entries(), left);
        auto next = publish_output(kInput, "x.vjs", bytes_of("next"));
        ASSERT_TRUE(next.has_value()) << next.error().report();
        EXPECT_EQ(read_file("x.vjs"), "next");
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"x.vjs"}));
    }
}

// The look at the temporary path fails: its cause is the system's error, not a guess.
TEST(PublishOutput, AFailedCheckOfTheTemporaryFileGivesItsOwnError) {
    if (!testing::permission_bits_bind()) GTEST_SKIP() << "permission bits do not bind here";
    TempDir dir;
    fs::create_directory("out");
    testing::AnotherRun other(detail::PublishSeam::AfterFlush, [](const std::string&) {
        fs::permissions("out", fs::perms::owner_read | fs::perms::owner_write);
    });
    auto mine = publish_output(kInput, "out/x.vjs", bytes_of("mine"));
    fs::permissions("out", fs::perms::owner_all);
    ASSERT_FALSE(mine.has_value());
    EXPECT_EQ(mine.error().report(),
              caused_by("failed to publish out/x.vjs.part as out/x.vjs", EACCES));
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"out/", "out/x.vjs.part"}));
}

// The temporary file of output x.vjs is x.vjs.part, which is also a name that another
// run may publish to. Neither run ever takes or replaces the file the other holds.
TEST(PublishOutput, AnOutputThatIsAnotherRunsTemporaryFileIsNeverTaken) {
    using Seam = detail::PublishSeam;
    using FileSeam = platform::detail::FileSeam;
    const std::string refused =
        "Error: failed to replace output: x.vjs.part\n\nCaused by:\n    "
        "another run is writing this output\n";
    struct Case {
        const char* name;
        std::variant<Seam, FileSeam> seam;
        bool stale;         // x.vjs.part holds "stale" at the start
        bool mine_to_part;  // this run publishes to x.vjs.part, the other to x.vjs
        std::string mine;   // the reports
        std::string theirs;
        std::map<std::string, std::string> left;
    };
    const std::vector<Case> cases = {
        {"its temporary file, live",
         Seam::AfterCreate,
         false,
         false,
         "",
         refused,
         {{"x.vjs", "mine"}, {"x.vjs.part.part", "theirs"}}},
        {"its stale temporary file, held to be deleted",
         FileSeam::StaleHeld,
         true,
         false,
         "",
         refused,
         {{"x.vjs", "mine"}, {"x.vjs.part.part", "theirs"}}},
#ifdef _WIN32
        // Windows holds the old output only within the rename itself: the other run
        // deletes it as stale meanwhile, and both publish.
        {"an old output, held for the rename",
         Seam::OutputHeld,
         true,
         true,
         "",
         "",
         {{"x.vjs", "theirs"}, {"x.vjs.part", "mine"}}},
#else
        {"an old output, held for the rename",
         Seam::OutputHeld,
         true,
         true,
         "",
         kHeld,
         {{"x.vjs", "old"}, {"x.vjs.part", "mine"}}},
#endif
        {"an output just published",
         Seam::AfterRename,
         false,
         true,
         "",
         kHeld,
         {{"x.vjs", "old"}, {"x.vjs.part", "mine"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file("x.vjs", "old");
        if (c.stale) write_file("x.vjs.part", "stale");
        const std::string mine_output = c.mine_to_part ? "x.vjs.part" : "x.vjs";
        const std::string their_output = c.mine_to_part ? "x.vjs" : "x.vjs.part";
        std::optional<std::expected<void, CommandError>> theirs;
        const auto step = [&](const std::string&) {
            theirs = publish_output(kInput, their_output, bytes_of("theirs"));
        };
        std::optional<testing::AnotherRun> stepping_in;
        std::visit([&](auto seam) { stepping_in.emplace(seam, step); }, c.seam);
        auto mine = publish_output(kInput, mine_output, bytes_of("mine"));
        ASSERT_TRUE(stepping_in->ran());
        stepping_in.reset();
        ASSERT_TRUE(theirs.has_value());
        EXPECT_EQ(mine ? "" : mine.error().report(), c.mine);
        EXPECT_EQ(*theirs ? "" : theirs->error().report(), c.theirs);
        std::set<std::string> entries;
        for (const auto& [name, content] : c.left) {
            entries.insert(name);
            EXPECT_EQ(read_file(name), content) << name;
        }
        EXPECT_EQ(dir.entries(), entries);
    }
}

}  // namespace
}  // namespace plova
