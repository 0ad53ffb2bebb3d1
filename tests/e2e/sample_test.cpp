// The bundled sample demo indexes to the summary its generator printed.

#include <gtest/gtest.h>

#include "tool.hpp"

namespace plova::e2e {
namespace {

TEST(Sample, IndexesToTheGeneratorsSummary) {
    const fs::path samples = fs::path(PLOVA_SOURCE_DIR) / "samples";
    TempDir dir;
    Outcome o = run_tool(dir.path(), {(samples / "sample.dem").string(), "sample.vjs"});
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, read_file(samples / "sample.expected"));
}

}  // namespace
}  // namespace plova::e2e
