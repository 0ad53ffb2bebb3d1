/*
 * Tests unpack_zstd_demo and ZstdReader against inputs built with the zstd command-line tool and
 * by hand. Each table case writes its input into a fresh temporary directory, runs the unpacker
 * with a chosen output and byte limit, and then checks the result or the exact error report, the
 * output's content and every entry left in the directory, so leftovers of a failed run are caught.
 * Further tests make a concurrent run or another program interfere at publish seams, check the
 * command's default limit, and read a multi-frame stream through a small buffer.
 */
#include "zstd_unpack.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "another_run.hpp"
#include "os_errors.hpp"
#include "temp_dir.hpp"

namespace plova {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Eight bytes including the trailing NUL, which the length constructor keeps where a plain literal
// would end the string.
const std::string kSignature("PBDEMS2\0", 8);

// Bytes no compressor shrinks much, so blocks are large and damage lands in data.
std::string noise(std::size_t n, std::uint32_t seed) {
    std::string out(n, '\0');
    for (auto& c : out) {
        // An xorshift32 step with shifts 13, 17 and 5; each byte is the state's low eight bits. A
        // seed of 0 would stay 0, so callers pass 1 and 2.
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        c = static_cast<char>(seed);
    }
    return out;
}

// Compresses `content` with the zstd command-line tool, in the current directory.
std::string zstd(const std::string& content, const std::string& options = "") {
    write_file("raw.tmp", content);
    std::string command = "zstd -q -c " + options + " < raw.tmp > zst.tmp";
    // A failing compressor is recorded as a test failure, but the function still returns whatever
    // zst.tmp holds, which is empty if it is missing.
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
    std::string out = read_file("zst.tmp").value_or("");
    // Removing both temporaries keeps them out of the directory listings that the cases compare.
    fs::remove("raw.tmp");
    fs::remove("zst.tmp");
    return out;
}

std::string skippable_frame(const std::string& content) {
    // The Zstandard skippable-frame magic 0x184D2A50, little-endian, then the content length as
    // four little-endian bytes; skippable_frame("lead") is 12 bytes.
    std::string out = "\x50\x2A\x4D\x18";
    for (int s = 0; s < 32; s += 8) out += static_cast<char>(content.size() >> s);
    return out + content;
}

// Pads `prefix` with a skippable frame to exactly `length` bytes (at least 8 more).
std::string padded_to(const std::string& prefix, std::size_t length) {
    // Eight bytes go to the frame's magic and length: padded_to("", 131073) is 131065 'x' bytes
    // behind the 8-byte header.
    return prefix + skippable_frame(std::string(length - prefix.size() - 8, 'x'));
}

// A frame of the legacy format 0.7 (magic 0xFD2FB527), which Debian's zstd still decodes
// to kSignature + "legacy!!": frame header descriptor 0x20 (single segment, one-byte
// content size, no checksum, no dictionary), content size 16, a raw block of 16 bytes
// (block header 40 00 10), the bytes, and the end block C0 00 00.
const std::string kLegacyFrame(
    "\x27\xB5\x2F\xFD\x20\x10\x40\x00\x10"
    "PBDEMS2\0legacy!!"
    "\xC0\x00\x00",
    28);

// The reader takes its input in pieces of this size; a frame starting two bytes before
// its end has its magic number split across two pieces.
constexpr std::size_t kInputPiece = 131'075;

std::string caused_by(const std::string& message, const std::string& cause) {
    // caused_by("a", "b") gives "Error: a", a blank line, "Caused by:", then "    b", the
    // two-level report the unpacker's errors print.
    return "Error: " + message + "\n\nCaused by:\n    " + cause + "\n";
}

constexpr const char* kTooShort = "the decompressed file is too short to be a CS2 demo";
constexpr const char* kWhileDecompressing = "failed while decompressing the Zstandard demo";

struct UnpackCase {
    const char* name;
    // Writes the input (and anything else the case needs) into the current directory.
    std::function<void()> setup;
    std::string expected;  // the output's content on success
    std::string report;    // empty for success
    // Names left in the directory afterwards, with directories marked by a trailing slash.
    std::set<std::string> entries;
    const char* output = "out.dem";
    // Bytes allowed after the 8-byte signature.
    std::uint64_t limit = kMaxDemoBytesAfterSignature;
    // Set for cases that make a symbolic link; these are skipped where links cannot be made.
    bool needs_links = false;
};

// 400,008 bytes: the noise gives large blocks for damage to land in, and the run of 'z' compresses
// well.
const std::string kDemo = kSignature + noise(300'000, 1) + std::string(100'000, 'z');

TEST(UnpackZstdDemo, InputsAndTheirResults) {
    if (!testing::have_program("zstd")) GTEST_SKIP() << "zstd is not on PATH";
    // The first split falls inside the signature and the second mid-noise; frames compressed
    // separately must concatenate back to kDemo.
    const std::string part1 = kDemo.substr(0, 5);
    const std::string part2 = kDemo.substr(5, 200'000);
    const std::string part3 = kDemo.substr(200'005);
    // Failed runs must leave only the input, with no output and no .part temporary.
    const std::set<std::string> only_input = {"in.zst"};
    const std::set<std::string> published = {"in.zst", "out.dem"};

    const UnpackCase cases[] = {
        {"one frame", [] { write_file("in.zst", zstd(kDemo)); }, kDemo, "", published},
        {"frames and skippable frames",
         [&] {
             // Skippable frames may be empty or large and contribute nothing, and the last data
             // frame carries no checksum.
             write_file("in.zst", skippable_frame("lead") + zstd(part1) + zstd(part2) +
                                      skippable_frame("") + skippable_frame(noise(999, 2)) +
                                      zstd(part3, "--no-check") + skippable_frame("tail"));
         },
         kDemo, "", published},
        {"only the signature", [] { write_file("in.zst", zstd(kSignature)); }, kSignature, "",
         published},
        {"empty input", [] { write_file("in.zst", ""); }, "",
         caused_by(kTooShort, "incomplete frame"), only_input},
        {"five bytes", [] { write_file("in.zst", zstd("PBDEM")); }, "",
         caused_by(kTooShort, "failed to fill whole buffer"), only_input},
        {"a plain demo", [] { write_file("in.zst", kDemo); }, "",
         caused_by(kTooShort, "Unknown frame descriptor"), only_input},
        {"five bytes then garbage", [] { write_file("in.zst", zstd("PBDEM") + "garbage!"); }, "",
         caused_by(kTooShort, "Unknown frame descriptor"), only_input},
        {"not a demo", [] { write_file("in.zst", zstd("just some text that was compressed")); }, "",
         "Error: the Zstandard payload is not a CS2 demo (PBDEMS2 header missing)\n", only_input},
        {"cut off inside a frame",
         [] {
             // This is reported while decompressing rather than as too short, unlike the empty and
             // five-byte inputs that fail with the same cause.
             std::string z = zstd(kDemo);
             write_file("in.zst", z.substr(0, z.size() / 2));
         },
         "", caused_by(kWhileDecompressing, "incomplete frame"), only_input},
        {"garbage after the last frame", [] { write_file("in.zst", zstd(kDemo) + "garbage!"); }, "",
         caused_by(kWhileDecompressing, "Unknown frame descriptor"), only_input},
        {"the start of another frame after the last one",
         [] { write_file("in.zst", zstd(kDemo) + zstd(kDemo).substr(0, 6)); }, "",
         caused_by(kWhileDecompressing, "incomplete frame"), only_input},
        {"a legacy frame", [] { write_file("in.zst", kLegacyFrame); }, "",
         caused_by(kTooShort, "Unknown frame descriptor"), only_input},
        {"a legacy frame after a valid frame",
         [] { write_file("in.zst", zstd(kDemo) + kLegacyFrame); }, "",
         caused_by(kWhileDecompressing, "Unknown frame descriptor"), only_input},
        {"a magic number split across input pieces",
         [] { write_file("in.zst", padded_to("", kInputPiece - 2) + zstd(kDemo)); }, kDemo, "",
         published},
        {"a legacy magic number split across input pieces",
         [] { write_file("in.zst", padded_to(zstd(kSignature), kInputPiece - 2) + kLegacyFrame); },
         "", caused_by(kWhileDecompressing, "Unknown frame descriptor"), only_input},
        {"a legacy magic number at the end of an input piece",
         [] { write_file("in.zst", padded_to(zstd(kSignature), kInputPiece - 4) + kLegacyFrame); },
         "", caused_by(kWhileDecompressing, "Unknown frame descriptor"), only_input},
        {"three bytes of a magic number after the last frame",
         [] { write_file("in.zst", zstd(kDemo) + "\x28\xB5\x2F"); }, "",
         caused_by(kWhileDecompressing, "incomplete frame"), only_input},
        {"three bytes of a legacy magic number after the last frame",
         [] { write_file("in.zst", zstd(kDemo) + kLegacyFrame.substr(0, 3)); }, "",
         caused_by(kWhileDecompressing, "Unknown frame descriptor"), only_input},
        {"damaged data under a checksum",
         [] {
             std::string z = zstd(kDemo, "--check");
             z[z.size() - 5] ^= 0x40;  // the last data byte, just before the checksum
             write_file("in.zst", z);
         },
         "", caused_by(kWhileDecompressing, "Restored data doesn't match checksum"), only_input},
        {"a window beyond the default limit",
         [] { write_file("in.zst", zstd(kDemo, "--long=28")); }, "",
         caused_by(kTooShort, "Frame requires too much memory for decoding"), only_input},
        {"exactly at the limit", [] { write_file("in.zst", zstd(kSignature + "0123456789")); },
         kSignature + "0123456789", "", published, "out.dem", 10},
        {"one byte over the limit", [] { write_file("in.zst", zstd(kSignature + "0123456789")); },
         "", "Error: the decompressed demo exceeds the 8 GB safety limit\n", only_input, "out.dem",
         9},
        {"stale temporary and old output are replaced",
         [] {
             // A leftover out.dem.part and an existing out.dem are both replaced, so only in.zst
             // and the new out.dem remain.
             write_file("in.zst", zstd(kDemo));
             write_file("out.dem.part", "stale");
             write_file("out.dem", "old");
         },
         kDemo, "", published},
        {"missing input after the directory is made",
         [] {},
         "",
         caused_by("failed to open Zstandard-compressed demo: in.zst",
                   platform::os_error(testing::os::kNoSuchFile).text),
         {"new/"},
         "new/out.dem"},
        {"something at the temporary path that this run did not make stays",
         [] {
             write_file("in.zst", zstd(kDemo));
             // A dangling link sits at the temporary path: the run refuses to create over it and
             // leaves it in place.
             fs::create_symlink("nowhere", "out.dem.part");
         },
         "",
         caused_by("failed to create output: out.dem.part",
                   platform::os_error(testing::os::kFileExists).text),
         {"in.zst", "out.dem.part"},
         "out.dem",
         kMaxDemoBytesAfterSignature,
         true},
        {"stale temporary is a directory",
         [] {
             write_file("in.zst", zstd(kDemo));
             // A directory cannot be removed as a stale temporary, so the run stops before writing
             // anything.
             fs::create_directory("out.dem.part");
         },
         "",
         caused_by("failed to remove stale temporary output: out.dem.part",
                   platform::os_error(testing::os::kIsDirectory).text),
         {"in.zst", "out.dem.part/"}},
        {"output is a directory: the complete temporary stays",
         [] {
             write_file("in.zst", zstd(kDemo));
             // Output d is a directory, so the finished d.part cannot replace it and stays with
             // the whole demo, as checked after the run.
             fs::create_directory("d");
         },
         "",
         caused_by("failed to replace output: d",
                   platform::os_error(testing::os::kIsDirectory).text),
         {"in.zst", "d/", "d.part"},
         "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_links && !testing::os::kCanLink) continue;
        // A fresh directory for each case, so the entries it lists belong to that case alone.
        TempDir dir;
        c.setup();
        auto unpacked = detail::unpack_zstd_demo_with_limit("in.zst", c.output, c.limit);
        if (c.report.empty()) {
            ASSERT_TRUE(unpacked.has_value()) << unpacked.error().report();
            // On success the unpacker returns the number of bytes written, which equals the
            // decompressed length.
            EXPECT_EQ(*unpacked, c.expected.size());
            EXPECT_EQ(read_file(c.output), c.expected);
        } else {
            ASSERT_FALSE(unpacked.has_value());
            EXPECT_EQ(unpacked.error().report(), c.report);
        }
        EXPECT_EQ(dir.entries(), c.entries);
        if (std::string(c.output) == "d") {
            EXPECT_EQ(read_file("d.part"), kDemo);
        }
    }
}

TEST(UnpackZstdDemo, TheCommandUsesTheEightGigabyteLimit) {
    if (!testing::have_program("zstd")) GTEST_SKIP() << "zstd is not on PATH";
    TempDir dir;
    write_file("in.zst", zstd(kDemo));
    auto unpacked = unpack_zstd_demo("in.zst", "out.dem");
    ASSERT_TRUE(unpacked.has_value()) << unpacked.error().report();
    EXPECT_EQ(*unpacked, kDemo.size());
    // The limit is 2^33 bytes less the 8 signature bytes, so a whole demo can be at most
    // 8,589,934,592 bytes.
    EXPECT_EQ(kMaxDemoBytesAfterSignature, 8'589'934'592u - 8);
}

// Another run unpacking to the same output while this one holds its temporary file
// can neither remove it nor make its own; this run publishes.
TEST(UnpackZstdDemo, AnotherRunCannotTakeTheTemporaryFile) {
    if (!testing::have_program("zstd")) GTEST_SKIP() << "zstd is not on PATH";
    using Seam = detail::PublishSeam;
    // The other run is started at each of three seams of this run's publishing; at every one it
    // fails with the same report, and this run still puts the demo in place.
    for (Seam seam : {Seam::AfterCreate, Seam::AfterFlush, Seam::BeforeRename}) {
        SCOPED_TRACE(static_cast<int>(seam));
        TempDir dir;
        write_file("in.zst", zstd(kDemo));
        write_file("out.dem", "old");
        std::string theirs;
        testing::AnotherRun other(seam, [&](const std::string&) {
            auto unpacked = unpack_zstd_demo("in.zst", "out.dem");
            theirs = unpacked ? "" : unpacked.error().report();
        });
        auto mine = unpack_zstd_demo("in.zst", "out.dem");
        ASSERT_TRUE(mine.has_value()) << mine.error().report();
        EXPECT_EQ(theirs,
                  "Error: failed to remove stale temporary output: out.dem.part\n\nCaused by:\n    "
                  "another run is writing this output\n");
        EXPECT_EQ(read_file("out.dem"), kDemo);
        // Neither run leaves a temporary behind.
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.zst", "out.dem"}));
    }
}

// Another program (not a run of this tool) puts a file of its own at the temporary
// path: a run that fails afterwards deletes nothing of it, and one that gets to the
// end moves nothing into place. Windows refuses that program the deletion, and the
// run deals with its own file.
TEST(UnpackZstdDemo, AFileOfAnotherProgramAtTheTemporaryPathIsLeftAlone) {
    if (!testing::have_program("zstd")) GTEST_SKIP() << "zstd is not on PATH";
    const std::string replaced =
        "Error: failed to publish out.dem.part as out.dem\n\nCaused by:\n    "
        "the temporary file was replaced\n";
    const std::string not_a_demo =
        "Error: the Zstandard payload is not a CS2 demo (PBDEMS2 header missing)\n";
    struct Case {
        detail::PublishSeam seam;
        std::string content;  // what is compressed
        std::string report;   // when the program could replace the file
    };
    for (const Case& c : {Case{detail::PublishSeam::AfterCreate, "not a demo at all", not_a_demo},
                          Case{detail::PublishSeam::AfterFlush, kDemo, replaced}}) {
        SCOPED_TRACE(c.report);
        TempDir dir;
        write_file("in.zst", zstd(c.content));
        write_file("out.dem", "old");
        bool took = false;
        // The other program tries to delete this run's temporary and, if it can, writes its own
        // file there.
        testing::AnotherRun other(c.seam, [&](const std::string& temporary) {
            std::error_code ec;
            took = fs::remove(temporary, ec);
            if (took) write_file(temporary, "theirs");
        });
        auto unpacked = unpack_zstd_demo("in.zst", "out.dem");
        ASSERT_TRUE(other.ran());
        ASSERT_EQ(took, !testing::os::kHeldFilesRefuseDeletion);
        // A run succeeds only when its temporary was left alone and the content is a demo. With
        // AfterCreate the non-demo content fails either way; with AfterFlush only the swap makes
        // the demo fail.
        ASSERT_EQ(unpacked.has_value(), !took && c.content == kDemo);
        if (!unpacked) {
            // Where the file was replaced, the case's own report applies; otherwise only non-demo
            // content fails, with not_a_demo.
            EXPECT_EQ(unpacked.error().report(), took ? c.report : not_a_demo);
        }
        // A failed run leaves the old output untouched.
        EXPECT_EQ(read_file("out.dem"), unpacked ? kDemo : "old");
        if (took) {
            EXPECT_EQ(read_file("out.dem.part"), "theirs");
        }
        // The temporary remains only as the other program's file; the run removes its own.
        EXPECT_EQ(dir.entries().count("out.dem.part"), took ? 1u : 0u);
    }
}

// Reads come back as soon as they hold data, so a caller's small buffer still sees the
// whole stream, frame boundaries included.
TEST(ZstdReader, SmallReadsDeliverTheWholeStream) {
    if (!testing::have_program("zstd")) GTEST_SKIP() << "zstd is not on PATH";
    TempDir dir;
    // A skippable frame sits between two data frames, so reads must cross frame boundaries and
    // pass over it.
    write_file("in.zst",
               zstd(kDemo.substr(0, 1000)) + skippable_frame("x") + zstd(kDemo.substr(1000)));
    auto file = platform::File::open_read("in.zst");
    ASSERT_TRUE(file.has_value());
    auto reader = ZstdReader::create(std::move(*file));
    ASSERT_TRUE(reader.has_value());
    std::string got;
    // Seven bytes, far smaller than any block, so most reads are partial.
    std::uint8_t buf[7];
    for (;;) {
        auto n = reader->read(buf);
        ASSERT_TRUE(n.has_value()) << n.error().text;
        // A read of 0 bytes marks the end of the stream.
        if (*n == 0) break;
        got.append(reinterpret_cast<const char*>(buf), *n);
    }
    EXPECT_EQ(got, kDemo);
    // Reading again after the end keeps returning 0 rather than an error.
    auto again = reader->read(buf);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, 0u);
}

}  // namespace
}  // namespace plova
