// The serializers are built on every run, so a SendTables that breaks the format's
// invariants abandons the indexing command as a fault of the worker thread.

#include <gtest/gtest.h>

#include "support/demo_writer.hpp"
#include "support/serializer_writer.hpp"
#include "tool.hpp"

namespace plova::e2e {
namespace {

using testing::DemoWriter;
using testing::PacketBuilder;
using testing::ProtoWriter;
using testing::SerializerWriter;

TEST(SendTablesFault, AbandonsTheIndexing) {
    TempDir dir;
    SerializerWriter tables;
    tables.field({.type = "int32", .name = "m_a"});
    tables.serializer({.name = "S", .fields = {0, 1}});  // index 1 is not a field
    DemoWriter demo;
    demo.command(testing::demo_kind::kSendTables, 0, tables.send_tables())
        .sync_tick(0)
        .packet(5, PacketBuilder().message(47, ProtoWriter().int32_field(8, 1)).bytes())
        .stop(5)
        .file_info()
        .write_to(dir / "match.dem");

    const Outcome o = run_tool(dir.path(), {"match.dem", "v.vjs"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    const std::string tail = "Error: voice indexer worker thread panicked\n";
    ASSERT_GE(o.err.size(), tail.size()) << o.err;
    EXPECT_EQ(o.err.substr(o.err.size() - tail.size()), tail);
    EXPECT_NE(o.err.find("field index 1"), std::string::npos) << o.err;
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"match.dem"}));
}

}  // namespace
}  // namespace plova::e2e
