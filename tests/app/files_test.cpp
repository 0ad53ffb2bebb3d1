#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "temp_dir.hpp"

namespace plova::platform {
namespace {

using plova::testing::bytes_of;
using plova::testing::read_file;
using plova::testing::TempDir;
using plova::testing::write_file;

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
    std::filesystem::create_symlink("missing-target", "dangling");
    for (const char* path : {"f", "dangling"}) {
        auto file = File::create_new(path);
        ASSERT_FALSE(file.has_value()) << path;
        EXPECT_EQ(file.error().text, os_error(EEXIST).text);
    }
    EXPECT_EQ(read_file("f"), "old");
}

TEST(Files, OpenMissingReportsTheOsError) {
    TempDir dir;
    auto file = File::open_read("missing");
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().text, "No such file or directory (os error 2)");
}

TEST(Files, ReadingADirectoryFails) {
    TempDir dir;
    std::filesystem::create_directory("d");
    auto file = File::open_read("d");
    ASSERT_TRUE(file.has_value());
    auto whole = read_whole(*file);
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error().text, os_error(EISDIR).text);
}

TEST(Files, ExistenceFollowsLinks) {
    TempDir dir;
    write_file("file", "x");
    std::filesystem::create_directory("dir");
    std::filesystem::create_symlink("file", "link-to-file");
    std::filesystem::create_symlink("dir", "link-to-dir");
    std::filesystem::create_symlink("missing", "dangling");
    struct Case {
        const char* path;
        bool exists;
        bool file_not_directory;
    };
    const Case cases[] = {
        {"file", true, true},         {"dir", true, false},       {"link-to-file", true, true},
        {"link-to-dir", true, false}, {"dangling", false, false}, {"missing", false, false},
        {"file/x", false, false},
    };
    for (const auto& c : cases) {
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
    const Case cases[] = {
        {"", 0},       {"there", 0}, {"a/b/c", 0},      {"p//q/./r/", 0},
        {"s/../t", 0}, {"/", 0},     {"plain", EEXIST}, {"plain/sub/deeper", ENOTDIR},
    };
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
    EXPECT_EQ(on_dir.error().text, os_error(EISDIR).text);
    auto missing = remove_file("f");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(Files, RenameReplacesTheTarget) {
    TempDir dir;
    write_file("new", "new content");
    write_file("old", "old content");
    ASSERT_TRUE(rename_replace("new", "old").has_value());
    EXPECT_EQ(read_file("old"), "new content");
    EXPECT_FALSE(std::filesystem::exists("new"));
}

}  // namespace
}  // namespace plova::platform
