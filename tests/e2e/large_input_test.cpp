// compile-vjs and pack-vpk on inputs near and past their 4 GiB limits: sparse files
// of zeros (no disk used but for the outputs) and an endless device.

#include <gtest/gtest.h>

#include <fstream>

#include "tool.hpp"

namespace plova::e2e {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

std::string limit_report(const std::string& message) {
    return "Error: " + message +
           "\n\nCaused by:\n    out of range integral type conversion attempted\n";
}

const std::string kVpkTooLarge =
    limit_report("compiled voice resource is too large for a VPK entry");
const std::string kScriptTooLarge =
    limit_report("Panorama voice index is too large for a Source 2 resource");
const std::string kResourceTooLarge = limit_report("compiled Panorama voice resource is too large");

void make_sparse(const fs::path& path, std::uint64_t size) {
    write_file(path, "");
    fs::resize_file(path, size);
}

// The first bytes of a file, without reading all of it.
std::string head(const fs::path& path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string out(n, '\0');
    in.read(out.data(), static_cast<std::streamsize>(n));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

TEST(LargeInputs, PastTheLimitsFailWithTheSizeErrors) {
    TempDir dir;
    struct Case {
        const char* command;
        std::uint64_t size;
        const std::string& report;
    };
    const Case cases[] = {
        // Refused from the stated length, unread.
        {"pack-vpk", 5 * kGiB, kVpkTooLarge},
        {"pack-vpk", 0x100000000ull, kVpkTooLarge},
        // Read without being held, only until the script is known to be too large.
        {"compile-vjs", 5 * kGiB, kScriptTooLarge},
        // One byte more than a resource can hold with its header: the whole is scanned.
        {"compile-vjs", 0xFFFFFFFFull - 47, kResourceTooLarge},
    };
    for (const auto& c : cases) {
        make_sparse(dir / "big", c.size);
        Outcome o = run_tool(dir.path(), {c.command, "big", "out"});
        fs::remove(dir / "big");
        EXPECT_EQ(o.status, 1) << c.command << " " << c.size;
        EXPECT_EQ(o.out, "") << c.command << " " << c.size;
        EXPECT_EQ(o.err, c.report) << c.command << " " << c.size;
        EXPECT_EQ(dir.listing(), std::vector<std::string>{}) << c.command << " " << c.size;
    }
}

TEST(LargeInputs, OneGibibyteCompilesAndPacks) {
    TempDir dir;
    make_sparse(dir / "in.vjs", kGiB);
    Outcome c = run_tool(dir.path(), {"compile-vjs", "in.vjs", "in.vjs_c"});
    fs::remove(dir / "in.vjs");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out,
              "compiled Panorama vjs resource ready\n  source bytes: 1073741824\n"
              "  resource bytes: 1073741872\n");
    ASSERT_EQ(fs::file_size(dir / "in.vjs_c"), kGiB + 48);
    // The header states the file size, 2^30 + 48, little-endian.
    EXPECT_EQ(head(dir / "in.vjs_c", 4), std::string("\x30\x00\x00\x40", 4));

    Outcome p = run_tool(dir.path(), {"pack-vpk", "in.vjs_c", "out.vpk"});
    fs::remove(dir / "in.vjs_c");
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out,
              "voice session VPK ready\n  resource bytes: 1073741872\n"
              "  VPK bytes: 1073741954\n");
    EXPECT_EQ(fs::file_size(dir / "out.vpk"), kGiB + 48 + 82);
    fs::remove(dir / "out.vpk");
}

TEST(LargeInputs, AnEndlessDeviceEndsInTheSizeError) {
    if (target_is_windows()) GTEST_SKIP() << "no /dev/zero for the Windows build";
    TempDir dir;
    // A character device passes the input check, which only refuses directories:
    // the next check is reached.
    Outcome same = run_tool(dir.path(), {"pack-vpk", "/dev/zero", "/dev/zero"});
    EXPECT_EQ(same.err, "Error: input and output paths must differ\n");

    // Each reads 4 GiB before it knows.
    Outcome c = run_tool(dir.path(), {"compile-vjs", "/dev/zero", "out.vjs_c"});
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, kScriptTooLarge);
    Outcome p = run_tool(dir.path(), {"pack-vpk", "/dev/zero", "out.vpk"});
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, kVpkTooLarge);
    EXPECT_EQ(dir.listing(), std::vector<std::string>{});
}

}  // namespace
}  // namespace plova::e2e
