#include "platform/files.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "another_run.hpp"
#include "os_errors.hpp"
#include "short_name.hpp"
#include "temp_dir.hpp"

namespace plova::platform {
namespace {

using plova::testing::bytes_of;
using plova::testing::read_file;
using plova::testing::TempDir;
using plova::testing::write_file;
namespace os = plova::testing::os;

TEST(Files, WrittenBytesReadBackWhole) {
    TempDir dir;
    // Larger than the first read chunk, so the buffer has to grow.
    std::string content(200'000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    {
        auto file = File::create_new("f.bin");
        ASSERT_TRUE(file.has_value());
        ASSERT_TRUE(write_all(*file, bytes_of(content)).has_value());
        ASSERT_TRUE(file->sync().has_value());
    }
    auto file = File::open_read("f.bin");
    ASSERT_TRUE(file.has_value());
    auto whole = read_whole(*file);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, bytes_of(content));

    ASSERT_TRUE(file->seek(199'990));
    std::uint8_t tail[32];
    auto n = file->read(tail);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 10u);
    EXPECT_EQ(tail[0], static_cast<std::uint8_t>(199'990 * 7));
}

TEST(Files, CreateNewRefusesAnythingAlreadyThere) {
    TempDir dir;
    write_file("f", "old");
    std::vector<const char*> taken = {"f"};
    if (os::kCanLink) {
        std::filesystem::create_symlink("missing-target", "dangling");
        taken.push_back("dangling");
    }
    for (const char* path : taken) {
        auto file = File::create_new(path);
        ASSERT_FALSE(file.has_value()) << path;
        EXPECT_EQ(file.error().text, os_error(os::kFileExists).text);
    }
    EXPECT_EQ(read_file("f"), "old");

    // A file that a live run holds: this run lost the race to create it.
    auto live = File::create_new("live");
    ASSERT_TRUE(live.has_value());
    auto lost = File::create_new("live");
    ASSERT_FALSE(lost.has_value());
    EXPECT_EQ(lost.error().text, held_error().text);
    ASSERT_TRUE(write_all(*live, bytes_of("theirs")).has_value());
    live->close();
    EXPECT_EQ(read_file("live"), "theirs");
}

// Only a regular file that no run holds is deleted as stale (a link that leads to one
// is deleted itself); everything else stays, and nothing is opened that could block.
TEST(Files, StaleRemovalDeletesOnlyAnUnheldRegularFile) {
    TempDir dir;
    write_file("target", "someone's file");
    const std::string not_regular = io_error("not a regular file").text;
    struct Case {
        const char* path;
        std::function<void()> setup;
        std::string error;  // empty for success
        bool stays;
        bool link = false;
    };
    std::optional<File> live;
    const Case cases[] = {
        {"nothing", [] {}, "", false},
        {"stale", [] { write_file("stale", "half"); }, "", false},
        {"held",
         [&] {
             auto file = File::create_new("held");
             ASSERT_TRUE(file.has_value());
             live = std::move(*file);
         },
         held_error().text, true},
        {"dir", [] { std::filesystem::create_directory("dir"); }, directory_error().text, true},
        {"link-to-file", [] { std::filesystem::create_symlink("target", "link-to-file"); }, "",
         false, true},
        {"link-to-dir",
         [] {
             std::filesystem::create_directory("a-dir");
             std::filesystem::create_symlink("a-dir", "link-to-dir");
         },
         directory_error().text, true, true},
        // Nothing there, links followed; creating the file then finds the link.
        {"dangling", [] { std::filesystem::create_symlink("missing", "dangling"); }, "", true,
         true},
#ifndef _WIN32
        {"fifo", [] { ASSERT_EQ(::mkfifo("fifo", 0666), 0); }, not_regular, true},
        {"link-to-device", [] { std::filesystem::create_symlink("/dev/null", "link-to-device"); },
         not_regular, true, true},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.link && !os::kCanLink) continue;
        c.setup();
        auto removed = remove_stale(c.path);
        EXPECT_EQ(removed ? "" : removed.error().text, c.error);
        std::error_code ec;
        EXPECT_EQ(std::filesystem::symlink_status(c.path, ec).type() !=
                      std::filesystem::file_type::not_found,
                  c.stays);
    }
    EXPECT_EQ(read_file("target"), "someone's file");

    // A regular file that this run may not open stays, with the system's error.
    if (!testing::permission_bits_bind()) return;
    write_file("unopenable", "someone else's run's");
    std::filesystem::permissions("unopenable", std::filesystem::perms::none);
    auto refused = remove_stale("unopenable");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, os_error(EACCES).text);
    EXPECT_TRUE(std::filesystem::exists("unopenable"));
}

// The files to keep (the output's and the input's) are never deleted as stale. On
// Windows a hard link to one of them stays too: there the handle held may be the file a
// Wine link leads to, and it is told apart by what it is. POSIX unlinks the name, which
// takes nothing from the file.
TEST(Files, StaleRemovalKeepsTheFilesToKeep) {
    TempDir dir;
    write_file("out", "the output");
    std::filesystem::create_hard_link("out", "out.part");
    const std::string keep[] = {"out"};
    auto removed = remove_stale("out.part", keep);
#ifdef _WIN32
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().text, "not a regular file");
    EXPECT_TRUE(std::filesystem::exists("out.part"));
#else
    EXPECT_TRUE(removed.has_value()) << removed.error().text;
    EXPECT_FALSE(std::filesystem::exists("out.part"));
#endif
    EXPECT_EQ(read_file("out"), "the output");

    // Any other stale file goes as before.
    write_file("other.part", "stale");
    EXPECT_TRUE(remove_stale("other.part", keep).has_value());
    EXPECT_FALSE(std::filesystem::exists("other.part"));
}

#ifdef _WIN32
// Windows deletes a stale file only when the file held is the entry at the path itself:
// every spelling of that path names it, also letter case and a short name on the way.
TEST(Files, StaleRemovalFindsTheEntryUnderAnySpelling) {
    TempDir dir;
    std::filesystem::create_directory("a long folder name");
    const std::string here = std::filesystem::current_path().string();
    const std::string folder_short = plova::testing::short_path("a long folder name");
    ASSERT_NE(folder_short, "a long folder name") << "no short names here";
    const std::string spellings[] = {
        "a long folder name\\x.part",
        "A LONG FOLDER NAME/X.PART",
        ".\\a long folder name\\.\\x.part",
        folder_short + "\\x.part",
        here + "\\a long folder name\\x.part",
        here.substr(0, 2) + "a long folder name\\x.part",
        "\\\\?\\" + here + "\\a long folder name\\x.part",
    };
    for (const auto& path : spellings) {
        write_file("a long folder name/x.part", "stale");
        auto removed = remove_stale(path);
        EXPECT_TRUE(removed.has_value()) << path << ": " << removed.error().text;
        EXPECT_FALSE(std::filesystem::exists("a long folder name/x.part")) << path;
    }
}
#endif

TEST(Files, OpenMissingReportsTheOsError) {
    TempDir dir;
    auto file = File::open_read("missing");
    ASSERT_FALSE(file.has_value());
#ifdef _WIN32
    // The system's sentence for ERROR_FILE_NOT_FOUND, in the system's language.
    EXPECT_EQ(file.error().code, 2);
    EXPECT_EQ(file.error().text, os_error(2).text);
#else
    EXPECT_EQ(file.error().text, "No such file or directory (os error 2)");
#endif
}

TEST(Files, ReadingADirectoryFails) {
    TempDir dir;
    std::filesystem::create_directory("d");
    auto file = File::open_read("d");
#ifdef _WIN32
    // Windows opens a directory only for backup semantics, which reading never asks for.
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().text, os_error(os::kIsDirectory).text);
#else
    ASSERT_TRUE(file.has_value());
    auto whole = read_whole(*file);
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error().text, os_error(os::kIsDirectory).text);
#endif
}

TEST(Files, ExistenceFollowsLinks) {
    TempDir dir;
    write_file("file", "x");
    std::filesystem::create_directory("dir");
    if (os::kCanLink) {
        std::filesystem::create_symlink("file", "link-to-file");
        std::filesystem::create_symlink("dir", "link-to-dir");
        std::filesystem::create_symlink("missing", "dangling");
    }
    struct Case {
        const char* path;
        bool exists;
        bool file_not_directory;
        bool link = false;
    };
    const Case cases[] = {
        {"file", true, true},
        {"dir", true, false},
        {"link-to-file", true, true, true},
        {"link-to-dir", true, false, true},
        {"dangling", false, false, true},
        {"missing", false, false},
        {"file/x", false, false},
#ifdef _WIN32
        {"dir\\", true, false},
        {"\\\\.\\NUL", true, true},  // a device passes, as /dev/null does on POSIX
#endif
    };
    for (const auto& c : cases) {
        if (c.link && !os::kCanLink) continue;
        EXPECT_EQ(exists(c.path), c.exists) << c.path;
        EXPECT_EQ(is_file_not_directory(c.path), c.file_not_directory) << c.path;
    }
}

TEST(Files, CreateDirAll) {
    TempDir dir;
    write_file("plain", "x");
    std::filesystem::create_directory("there");
    struct Case {
        const char* path;
        int error;  // 0 for success
    };
    std::vector<Case> cases = {
        {"", 0},
        {"there", 0},
        {"a/b/c", 0},
        {"p//q/./r/", 0},
        {"s/../t", 0},
        {"/", 0},
        {"plain", os::kDirectoryTaken},
        {"plain/sub/deeper", os::kNotDirectory},
    };
#ifdef _WIN32
    // The walk up stops at a drive and at a verbatim prefix instead of cutting them.
    const std::string here = std::filesystem::current_path().string();
    const std::string drive = here.substr(0, 2);
    const std::string drive_relative = drive + "d1\\d2";
    const std::string verbatim = "\\\\?\\" + here + "\\v1\\v2";
    const std::string absolute = here + "\\w1/w2";
    cases.push_back({drive_relative.c_str(), 0});
    cases.push_back({verbatim.c_str(), 0});
    cases.push_back({absolute.c_str(), 0});
    // The current directory of the drive: there already (std::filesystem cannot
    // tell, so it is not in the loop).
    EXPECT_TRUE(create_dir_all(drive).has_value()) << drive;
#endif
    for (const auto& c : cases) {
        auto made = create_dir_all(c.path);
        if (c.error == 0) {
            EXPECT_TRUE(made.has_value()) << c.path << ": " << made.error().text;
            if (*c.path != '\0') {
                EXPECT_TRUE(std::filesystem::is_directory(c.path)) << c.path;
            }
        } else {
            ASSERT_FALSE(made.has_value()) << c.path;
            EXPECT_EQ(made.error().text, os_error(c.error).text) << c.path;
        }
    }
}

TEST(Files, RemoveFileRemovesFilesOnly) {
    TempDir dir;
    write_file("f", "x");
    std::filesystem::create_directory("d");
    EXPECT_TRUE(remove_file("f").has_value());
    EXPECT_FALSE(std::filesystem::exists("f"));
    auto on_dir = remove_file("d");
    ASSERT_FALSE(on_dir.has_value());
    EXPECT_EQ(on_dir.error().text, os_error(os::kIsDirectory).text);
    auto missing = remove_file("f");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, os::kNoSuchFile);
}

// A file made with create_new is held until it is closed: nothing removes it as stale
// meanwhile, and it moves over a file that is there in one step. A file nobody holds
// any more is stale.
TEST(Files, ACreatedFileIsHeldUntilClosed) {
    TempDir dir;
    write_file("old", "old content");
    auto file = File::create_new("new");
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(write_all(*file, bytes_of("new content")).has_value());
    auto refused = remove_stale("new");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, held_error().text);
    auto old = OldOutput::hold("old", *file);
    ASSERT_TRUE(old.has_value());
    ASSERT_TRUE(file->move_to("new", "old", *old).has_value());
    EXPECT_TRUE(file->is_open());
    file->close();
    EXPECT_EQ(read_file("old"), "new content");
    EXPECT_FALSE(std::filesystem::exists("new"));

    {
        auto left = File::create_new("left");
        ASSERT_TRUE(left.has_value());
    }
    EXPECT_TRUE(remove_stale("left").has_value());
    EXPECT_FALSE(std::filesystem::exists("left"));
    EXPECT_TRUE(remove_stale("nothing-here").has_value());

    auto own = File::create_new("own");
    ASSERT_TRUE(own.has_value());
    EXPECT_TRUE(own->remove("own").has_value());
    EXPECT_FALSE(own->is_open());
    EXPECT_FALSE(std::filesystem::exists("own"));
}

// The old output is held for the move over it: a file that a live run holds is never
// replaced, and with nothing there the move replaces nothing that appears meanwhile.
TEST(Files, AMoveNeverReplacesALiveRunsFile) {
    TempDir dir;
    auto live = File::create_new("live");
    ASSERT_TRUE(live.has_value());
    auto mine = File::create_new("mine");
    ASSERT_TRUE(mine.has_value());
    auto refused = OldOutput::hold("live", *mine);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, held_error().text);

    std::filesystem::create_directory("d");
    auto directory = OldOutput::hold("d", *mine);
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error().text, directory_error().text);

    auto nothing = OldOutput::hold("out", *mine);
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->nothing_there());
    write_file("out", "appeared meanwhile");
    auto appeared = mine->move_to("mine", "out", *nothing);
    ASSERT_FALSE(appeared.has_value());
    EXPECT_EQ(appeared.error().kind, MoveFailure::Kind::Appeared);
    EXPECT_EQ(read_file("out"), "appeared meanwhile");

    auto old = OldOutput::hold("out", *mine);
    ASSERT_TRUE(old.has_value());
    EXPECT_FALSE(old->nothing_there());
#ifndef _WIN32
    // Held until dropped: no other run takes it meanwhile.
    auto again = OldOutput::hold("out", *mine);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text, held_error().text);
    auto stale = remove_stale("out");
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().text, held_error().text);
#endif
    ASSERT_TRUE(mine->move_to("mine", "out", *old).has_value());
    mine->close();
    EXPECT_EQ(read_file("out"), "");

    // A link that leads nowhere is nobody's, and is replaced itself.
    if (os::kCanLink) {
        std::filesystem::create_symlink("nowhere", "dangling");
        auto file = File::create_new("file");
        ASSERT_TRUE(file.has_value());
        auto link = OldOutput::hold("dangling", *file);
        ASSERT_TRUE(link.has_value());
        EXPECT_FALSE(link->nothing_there());
        ASSERT_TRUE(file->move_to("file", "dangling", *link).has_value());
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status("dangling")));
        EXPECT_FALSE(std::filesystem::exists("nowhere"));
    }
}

#ifndef _WIN32
// Lowers this process's limit on open descriptors to those it has open now, for as
// long as it lives: the next open fails with EMFILE.
class NoDescriptorLeft {
public:
    NoDescriptorLeft() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowest_free);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~NoDescriptorLeft() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    NoDescriptorLeft(const NoDescriptorLeft&) = delete;
    NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

private:
    rlimit saved_{};
};
#endif

// Only a look that finds nothing at the path is nothing: the stale removal then has
// nothing to do, and the old output is nothing to replace. A link that loops is an
// entry that leads nowhere, as a dangling one. Any other failure of the look (no
// descriptor left, no search permission) saw nothing at all: both fail with its error,
// and the file there stays.
TEST(Files, OnlyALookThatFindsNothingIsNothing) {
    enum class Found { Nothing, Entry, Fails };
    struct Case {
        const char* name;
        std::string path;
        std::function<void()> setup;
        Found found;
        int error = 0;  // the look's error, when it fails
        bool no_descriptor_left = false;
        bool needs_links = false;
        bool needs_permission_checks = false;
    };
    const Case cases[] = {
        {"no such file", "missing", [] {}, Found::Nothing},
        {"a file on the way", "file/x", [] { write_file("file", "a file"); }, Found::Nothing},
        {"a link that loops", "loop", [] { std::filesystem::create_symlink("loop", "loop"); },
         Found::Entry, 0, false, true},
#ifndef _WIN32
        {"no descriptor left", "there", [] { write_file("there", "a live run's"); }, Found::Fails,
         EMFILE, true},
        {"no search permission on the way", "locked/x",
         [] {
             std::filesystem::create_directory("locked");
             write_file("locked/x", "a live run's");
             std::filesystem::permissions("locked", std::filesystem::perms::none);
         },
         Found::Fails, EACCES, false, false, true},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_links && !os::kCanLink) continue;
        if (c.needs_permission_checks && !testing::permission_bits_bind()) continue;
        TempDir dir;
        c.setup();
        auto mine = File::create_new("mine");
        ASSERT_TRUE(mine.has_value());
        std::optional<std::expected<void, IoError>> removed;
        std::optional<std::expected<OldOutput, IoError>> old;
        {
#ifndef _WIN32
            std::optional<NoDescriptorLeft> limit;
            if (c.no_descriptor_left) limit.emplace();
#endif
            removed = remove_stale(c.path);
            old = OldOutput::hold(c.path, *mine);
        }
        const std::string failed = c.error != 0 ? os_error(c.error).text : "";
        EXPECT_EQ(*removed ? "" : removed->error().text, failed);
        ASSERT_EQ(old->has_value(), c.found != Found::Fails) << old->error().text;
        if (*old) {
            EXPECT_EQ((*old)->nothing_there(), c.found == Found::Nothing);
        } else {
            EXPECT_EQ(old->error().text, failed);
        }
        std::filesystem::permissions(".", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
        if (c.needs_permission_checks) {
            std::filesystem::permissions("locked", std::filesystem::perms::owner_all);
        }
        std::error_code ec;
        if (c.found != Found::Nothing) {
            EXPECT_TRUE(std::filesystem::symlink_status(c.path, ec).type() !=
                        std::filesystem::file_type::not_found);
        }
    }
}

// The file a run moves to the output may be what the output already names: a link at
// the output that leads to it, or a hard link of it. It is replaced as an entry, and
// the run's file arrives.
TEST(Files, TheRunsOwnFileAtTheOutputIsReplacedAsAnEntry) {
    for (const bool symbolic : {true, false}) {
        SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
        if (symbolic && !os::kCanLink) continue;
        TempDir dir;
        auto mine = File::create_new("out.part");
        ASSERT_TRUE(mine.has_value());
        ASSERT_TRUE(write_all(*mine, bytes_of("mine")).has_value());
        if (symbolic) {
            std::filesystem::create_symlink("out.part", "out");
        } else {
            std::filesystem::create_hard_link("out.part", "out");
        }
        auto old = OldOutput::hold("out", *mine);
        ASSERT_TRUE(old.has_value()) << old.error().text;
        EXPECT_FALSE(old->nothing_there());
        auto moved = mine->move_to("out.part", "out", *old);
        ASSERT_TRUE(moved.has_value()) << moved.error().error.text;
        mine->close();
        EXPECT_FALSE(std::filesystem::is_symlink("out"));
        EXPECT_EQ(read_file("out"), "mine");
        // POSIX leaves a hard link's other name; Windows removes the temporary name,
        // which its stale removal would refuse as the output's file.
#ifdef _WIN32
        EXPECT_FALSE(std::filesystem::exists("out.part"));
#else
        EXPECT_EQ(std::filesystem::exists("out.part"), !symbolic);
#endif
    }
}

#ifndef _WIN32
// The old output's look found nothing, links followed; what is at the path when it
// looks at the entry itself may have appeared meanwhile. Only a link that still leads
// nowhere is replaced as it is; anything else is looked at again from the start, so a
// live run's file is refused and a stale one is held and replaced.
TEST(Files, WhatAppearsAfterTheOldOutputsLookIsLookedAtAgain) {
    enum class Then { Refused, Replaced };
    struct Case {
        const char* name;
        std::function<void(std::optional<File>& live)> appear;
        Then then;
    };
    const Case cases[] = {
        {"a live run's file",
         [](std::optional<File>& live) {
             auto made = File::create_new("out");
             ASSERT_TRUE(made.has_value());
             live.emplace(std::move(*made));
         },
         Then::Refused},
        {"a link to a live run's file",
         [](std::optional<File>& live) {
             auto made = File::create_new("theirs");
             ASSERT_TRUE(made.has_value());
             live.emplace(std::move(*made));
             std::filesystem::create_symlink("theirs", "out");
         },
         Then::Refused},
        {"a stale file", [](std::optional<File>&) { write_file("out", "stale"); }, Then::Replaced},
        {"a dangling link",
         [](std::optional<File>&) { std::filesystem::create_symlink("nowhere", "out"); },
         Then::Replaced},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto mine = File::create_new("mine");
        ASSERT_TRUE(mine.has_value());
        ASSERT_TRUE(write_all(*mine, bytes_of("mine")).has_value());
        std::optional<File> live;
        std::optional<std::expected<OldOutput, IoError>> old;
        {
            testing::AnotherRun appearing(detail::FileSeam::OutputLooked,
                                          [&](const std::string&) { c.appear(live); });
            old = OldOutput::hold("out", *mine);
            EXPECT_TRUE(appearing.ran());
        }
        if (c.then == Then::Refused) {
            ASSERT_FALSE(old->has_value());
            EXPECT_EQ(old->error().text, held_error().text);
            EXPECT_EQ(read_file("out"), "");
            continue;
        }
        ASSERT_TRUE(old->has_value()) << old->error().text;
        EXPECT_FALSE((*old)->nothing_there());
        ASSERT_TRUE(mine->move_to("mine", "out", **old).has_value());
        EXPECT_FALSE(std::filesystem::is_symlink("out"));
        EXPECT_EQ(read_file("out"), "mine");
        EXPECT_FALSE(std::filesystem::exists("nowhere"));
    }
}

#endif

// The identity of an entry is the entry's own: a link is not the file it leads to.
TEST(Files, AnEntryIsNotWhatItLeadsTo) {
    TempDir dir;
    write_file("file", "a file");
    const auto file = entry_info("file");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->kind, FileKind::Regular);
    EXPECT_EQ(file->id, file_info("file")->id);
    auto missing = entry_info("missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(names_nothing(missing.error()));
    if (!os::kCanLink) return;
    std::filesystem::create_symlink("file", "link");
    std::filesystem::create_symlink("nowhere", "dangling");
    for (const char* link : {"link", "dangling"}) {
        SCOPED_TRACE(link);
        const auto entry = entry_info(link);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->kind, FileKind::Other);
        EXPECT_NE(entry->id, file->id);
    }
}

}  // namespace
}  // namespace plova::platform
