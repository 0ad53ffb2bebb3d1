// The five commands end to end: result lines, outputs byte for byte, what is left
// on disk after a failure.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "support/demo_writer.hpp"
#include "tool.hpp"

namespace plova::e2e {
namespace {

using testing::DemoWriter;
using testing::PacketBuilder;
using testing::ProtoWriter;
using Data = std::vector<std::uint8_t>;

// Builds the message body with field 8 set to the entity; in the expected script below, entity 1
// shows up under slot 0 and entity 8 under slot 7.
Data voice(std::int32_t entity) { return ProtoWriter().int32_field(8, entity).bytes(); }

// Five voice packets: slot 0 at 1200 and 1232 (twice there), slot 7 at 1264, one
// malformed and one unresolved.
DemoWriter sample_demo() {
    // The demo starts with a sync at tick 0, before any packet is written.
    DemoWriter demo;
    demo.sync_tick(0);
    // Each of the ticks 1200 and 1232 carries a second message 47 that adds no pulse; between them
    // they make the one malformed and the one unresolved packet, so 2 + 2 + 1 gives the five voice
    // packets.
    demo.packet(1200, PacketBuilder().message(47, voice(1)).message(47, Data{0x00}).bytes());
    demo.packet(1232, PacketBuilder().message(47, voice(1)).message(47, Data{}).bytes());
    demo.packet(1264, PacketBuilder().message(47, voice(8)).bytes());
    // The stop tick matches the last packet, which is where the expected range ends (1264).
    return demo.stop(1264).file_info();
}

// Several tests index this same demo, so they all compare against kSampleScript and
// kSampleSummary.
void write_sample_demo(const fs::path& path) {
    sample_demo().write_to(path);
}

// Compared byte for byte, so key order, the absence of spaces and the trailing semicolon all
// matter; slot keys are strings, and tick 1232 appears once for slot 0 although two messages were
// sent there.
const std::string kSampleScript =
    "\"use strict\";var PlovaDemoVoiceData={\"schemaVersion\":1,\"generated\":true,"
    "\"holdTicks\":30,\"voicePacketCount\":5,\"malformedPacketCount\":1,"
    "\"unresolvedPacketCount\":1,\"firstTick\":1200,\"lastTick\":1264,"
    "\"pulsesBySlot\":{\"0\":[1200,1232],\"7\":[1264]}};";

// Display pulses are 3, two for slot 0 and one for slot 7; the tick range is printed as two
// optional bounds, with None for both when there is no voice.
const std::string kSampleSummary =
    "  voice packets: 5\n"
    "  display pulses: 3\n"
    "  speaker slots: 2\n"
    "  tick range: Some(1200)..=Some(1264)\n"
    "  malformed packets: 1\n"
    "  unresolved packets: 1\n";

TEST(DefaultCommand, IndexesTheDemo) {
    TempDir dir;
    write_sample_demo(dir / "match.dem");
    // Missing parent directories of the output are created, as the listing with out/ and out/sub/
    // shows.
    Outcome o = run_tool(dir.path(), {"match.dem", "out/sub/voice.vjs"});
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "voice index ready\n" + kSampleSummary);
    EXPECT_EQ(read_file(dir / "out/sub/voice.vjs"), kSampleScript);
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"match.dem", "out/", "out/sub/",
                                                       "out/sub/voice.vjs"}));
}

TEST(DefaultCommand, ScriptEvaluatesInNode) {
    // Skipped instead of failed where no node binary is on the PATH.
    if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
    TempDir dir;
    write_sample_demo(dir / "match.dem");
    ASSERT_EQ(run_tool(dir.path(), {"match.dem", "voice.vjs"}).status, 0);
    // The script only declares a var, so the checker appends a return to read the object back and
    // print it as JSON.
    write_file(dir / "check.js",
               "const fs = require('fs');\n"
               "const src = fs.readFileSync(process.argv[2], 'utf8');\n"
               "const v = new Function(src + ';return PlovaDemoVoiceData;')();\n"
               "process.stdout.write(JSON.stringify(v));\n");
    // The temporary path is quoted for the shell with single quotes, so it must not contain one.
    const std::string cmd = "cd '" + dir.path().string() +
                            "' && node check.js voice.vjs > node.out 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(dir / "node.out");
    EXPECT_EQ(read_file(dir / "node.out"),
              "{\"schemaVersion\":1,\"generated\":true,\"holdTicks\":30,\"voicePacketCount\":5,"
              "\"malformedPacketCount\":1,\"unresolvedPacketCount\":1,\"firstTick\":1200,"
              "\"lastTick\":1264,\"pulsesBySlot\":{\"0\":[1200,1232],\"7\":[1264]}}");
}

TEST(DefaultCommand, DemoWithoutVoiceGivesTheEmptyIndex) {
    TempDir dir;
    DemoWriter().sync_tick(0).stop(3).file_info().write_to(dir / "quiet.dem");
    Outcome o = run_tool(dir.path(), {"quiet.dem", "quiet.vjs"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out,
              "voice index ready\n  voice packets: 0\n  display pulses: 0\n  speaker slots: 0\n"
              "  tick range: None..=None\n  malformed packets: 0\n  unresolved packets: 0\n");
    // Only the length of the empty index is checked here, not its text.
    EXPECT_EQ(read_file(dir / "quiet.vjs").size(), 205u);
}

TEST(DefaultCommand, PipedDemoFailsAtTheFirstSeek) {
    if (target_is_windows()) GTEST_SKIP() << "no /dev/stdin under Wine";
    // The sample, and one many times the pipe's capacity that the tool stops reading.
    DemoWriter large;
    large.sync_tick(0);
    // Twenty thousand voice packets make the demo many times a pipe's capacity; the same error for
    // both sizes shows the tool fails at its first seek, not after reading the pipe through.
    for (std::uint32_t tick = 0; tick < 20000; ++tick) {
        large.packet(tick, PacketBuilder().message(47, voice(1)).bytes());
    }
    for (const Data& demo : {sample_demo().bytes(), large.file_info().bytes()}) {
        TempDir dir;
        Outcome o = run_tool(dir.path(), {"/dev/stdin", "voice.vjs"},
                             {.stdin_bytes = std::string(demo.begin(), demo.end())});
        // Error 29 is ESPIPE: a pipe cannot seek, so no temporary file or output is left behind.
        EXPECT_EQ(o.err, "Error: IO error: Illegal seek (os error 29)\n") << demo.size();
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(dir.listing(), std::vector<std::string>{});
    }
}

TEST(BuildSessionVpk, SummaryThenSizes) {
    TempDir dir;
    write_sample_demo(dir / "match.dem");
    Outcome o = run_tool(dir.path(), {"build-session-vpk", "match.dem", "voice.vpk"});
    EXPECT_EQ(o.status, 0);
    // The resource adds a 48-byte header to the script, and the VPK adds 82 bytes more, so the
    // script starts at offset 130 of the VPK.
    const std::size_t n = kSampleScript.size();
    EXPECT_EQ(o.out, "voice session VPK ready\n" + kSampleSummary + "  source bytes: " +
                         std::to_string(n) + "\n  resource bytes: " + std::to_string(n + 48) +
                         "\n  VPK bytes: " + std::to_string(n + 130) + "\n");
    const std::string vpk = read_file(dir / "voice.vpk");
    ASSERT_EQ(vpk.size(), n + 130);
    EXPECT_EQ(vpk.substr(130), kSampleScript);
}

TEST(CompileAndPack, ChainThroughFiles) {
    TempDir dir;
    // A 17-byte input (3-byte BOM, two spaces, 10 bytes of code, CRLF) is reported as 10 source
    // bytes, so the BOM, the leading spaces and the line end are stripped.
    write_file(dir / "in.vjs", "\xEF\xBB\xBF  var x = 1;\r\n");
    Outcome c = run_tool(dir.path(), {"compile-vjs", "in.vjs", "in.vjs_c"});
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out,
              "compiled Panorama vjs resource ready\n  source bytes: 10\n  resource bytes: 58\n");
    // The 48-byte header is skipped to reach the stored script.
    EXPECT_EQ(read_file(dir / "in.vjs_c").substr(48), "var x = 1;");

    // 58 resource bytes plus 82 give the 140 VPK bytes reported.
    Outcome p = run_tool(dir.path(), {"pack-vpk", "in.vjs_c", "out.vpk"});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out, "voice session VPK ready\n  resource bytes: 58\n  VPK bytes: 140\n");

    // An empty file is accepted by both commands: each output is its bare overhead, 82 and 48
    // bytes.
    write_file(dir / "empty", "");
    Outcome e = run_tool(dir.path(), {"pack-vpk", "empty", "empty.vpk"});
    EXPECT_EQ(e.out, "voice session VPK ready\n  resource bytes: 0\n  VPK bytes: 82\n");
    Outcome w = run_tool(dir.path(), {"compile-vjs", "empty", "empty.vjs_c"});
    EXPECT_EQ(w.out,
              "compiled Panorama vjs resource ready\n  source bytes: 0\n  resource bytes: 48\n");
}

TEST(UnpackZst, UnpacksAndTheDemoIndexes) {
    if (std::system("zstd --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zstd";
    TempDir dir;
    write_sample_demo(dir / "match.dem");
    // The compressed copy is made with the zstd command-line tool, in the test directory.
    const std::string cmd = "cd '" + dir.path().string() + "' && zstd -q match.dem -o match.dem.zst";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::size_t size = fs::file_size(dir / "match.dem");

    // A compressed demo is not detected on the fly.
    Outcome direct = run_tool(dir.path(), {"match.dem.zst", "direct.vjs"});
    // The default command reads the file as it is and refuses it by its header; it never
    // decompresses.
    EXPECT_EQ(direct.err, "Error: Supports only Source 2 replays\n");

    Outcome u = run_tool(dir.path(), {"unpack-zst", "match.dem.zst", "plain/match.dem"});
    EXPECT_EQ(u.status, 0);
    // The size reported is the size of the original demo, and the bytes match it exactly below.
    EXPECT_EQ(u.out, "Zstandard demo ready\n  decompressed bytes: " + std::to_string(size) + "\n");
    EXPECT_EQ(read_file(dir / "plain/match.dem"), read_file(dir / "match.dem"));

    Outcome i = run_tool(dir.path(), {"plain/match.dem", "v.vjs"});
    EXPECT_EQ(i.out, "voice index ready\n" + kSampleSummary);
}

TEST(UnpackZst, FailuresDeleteTheTemporaryFile) {
    if (std::system("zstd --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zstd";
    TempDir dir;
    write_file(dir / "text", "just some text, not a demo at all");
    write_file(dir / "empty.zst", "");
    const std::string cmd = "cd '" + dir.path().string() +
                            "' && zstd -q text -o text.zst && head -c 20 text.zst > cut.zst";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // An empty file and uncompressed text each fail inside the decompressor, and the error names
    // its cause; a valid frame of text decompresses but lacks the demo header.
    const std::pair<std::string, std::string> cases[] = {
        {"empty.zst",
         "Error: the decompressed file is too short to be a CS2 demo\n\nCaused by:\n    "
         "incomplete frame\n"},
        {"text", "Error: the decompressed file is too short to be a CS2 demo\n\nCaused by:\n    "
                 "Unknown frame descriptor\n"},
        {"text.zst", "Error: the Zstandard payload is not a CS2 demo (PBDEMS2 header missing)\n"},
    };
    for (const auto& [input, report] : cases) {
        Outcome o = run_tool(dir.path(), {"unpack-zst", input, "out/x.dem"});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, report) << input;
        EXPECT_EQ(o.out, "");
        // The output directory was created first and stays; no temporary file remains.
        EXPECT_TRUE(fs::is_directory(dir / "out"));
        EXPECT_TRUE(fs::is_empty(dir / "out")) << input;
    }
}

TEST(Publishing, FailureRowsThatLinuxCanShow) {
    TempDir dir;
    write_sample_demo(dir / "match.dem");

    // A directory where the output should go: the temporary file is written and kept.
    fs::create_directory(dir / "taken.vjs");
    // With a directory at the output path, the rename fails after the whole script has been
    // written, and the .part file is kept.
    Outcome taken = run_tool(dir.path(), {"match.dem", "taken.vjs"});
    EXPECT_EQ(taken.status, 1);
    EXPECT_EQ(taken.out, "");
    EXPECT_EQ(taken.err.rfind("Error: failed to replace output: taken.vjs\n\nCaused by:\n    ", 0),
              0u)
        << taken.err;
    EXPECT_EQ(read_file(dir / "taken.vjs.part").size(), kSampleScript.size());

    // A directory where the temporary file should go.
    fs::create_directory(dir / "x.vjs.part");
    // With a directory at the temporary path, the run fails before writing and publishes nothing.
    Outcome stale = run_tool(dir.path(), {"match.dem", "x.vjs"});
    EXPECT_EQ(stale.status, 1);
    EXPECT_EQ(stale.err.rfind(
                  "Error: failed to remove stale temporary output: x.vjs.part\n\nCaused by:\n    ",
                  0),
              0u)
        << stale.err;
    EXPECT_FALSE(fs::exists(dir / "x.vjs"));

    // A file where a parent directory should be.
    write_file(dir / "plainfile", "");
    Outcome parent = run_tool(dir.path(), {"match.dem", "plainfile/x.vjs"});
    EXPECT_EQ(parent.err.rfind(
                  "Error: failed to create output directory: plainfile\n\nCaused by:\n    ", 0),
              0u)
        << parent.err;

    // A stale temporary file is replaced; an old output is replaced.
    write_file(dir / "y.vjs.part", "stale");
    write_file(dir / "y.vjs", "old");
    EXPECT_EQ(run_tool(dir.path(), {"match.dem", "y.vjs"}).status, 0);
    EXPECT_EQ(read_file(dir / "y.vjs"), kSampleScript);
    EXPECT_FALSE(fs::exists(dir / "y.vjs.part"));

    // Skipped as root, whose access ignores these permission bits.
    if (geteuid() != 0) {
        fs::create_directory(dir / "locked");
        // Read and search but no write, so the .part file cannot be created inside.
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        Outcome locked = run_tool(dir.path(), {"match.dem", "locked/z.vjs"});
        const std::string report =
            "Error: failed to create output: locked/z.vjs.part\n\nCaused by:\n    ";
        if (target_is_windows()) {
            // Wine maps the refusal to ERROR_ACCESS_DENIED, in the system's words.
            const std::string code = " (os error 5)\n";
            EXPECT_EQ(locked.err.rfind(report, 0), 0u) << locked.err;
            ASSERT_GT(locked.err.size(), report.size() + code.size());
            EXPECT_EQ(locked.err.substr(locked.err.size() - code.size()), code) << locked.err;
        } else {
            // Error 13 is EACCES on Linux.
            EXPECT_EQ(locked.err, report + "Permission denied (os error 13)\n");
        }
    }
}

TEST(Faults, UnwritableStandardOutputAfterPublishing) {
    TempDir dir;
    write_sample_demo(dir / "match.dem");
    // With stdout closed, printing the summary fails only after the output is published: the file
    // is complete, yet the run exits with 1.
    Outcome o = run_tool(dir.path(), {"match.dem", "v.vjs"}, {.close_stdout = true});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(read_file(dir / "v.vjs"), kSampleScript);
    const std::string tail = "Error: voice indexer worker thread panicked\n";
    ASSERT_GE(o.err.size(), tail.size());
    EXPECT_EQ(o.err.substr(o.err.size() - tail.size()), tail);
    // The panic message names the worker thread, and the final error line reports that it
    // panicked.
    EXPECT_NE(o.err.find("thread 'plova-demo-voice-indexer'"), std::string::npos);
}

}  // namespace
}  // namespace plova::e2e
