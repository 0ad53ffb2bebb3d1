// The voice index of a demo whose prologue carries a SendTables of a real recording's
// size: the serializers are built on every run, and the index is what it would be
// without them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/demo_writer.hpp"
#include "support/serializer_writer.hpp"
#include "voice_index.hpp"

namespace plova {
namespace {

using testing::DemoWriter;
using testing::PacketBuilder;
using testing::ProtoWriter;
namespace kind = testing::demo_kind;

std::expected<VoiceIndex, CommandError> run(const testing::Bytes& send_tables) {
    DemoWriter demo;
    if (!send_tables.empty()) demo.command(kind::kSendTables, 0, send_tables);
    const auto voice = [](std::int32_t entity) {
        return ProtoWriter().int32_field(8, entity).bytes();
    };
    demo.sync_tick(0)
        .packet(7, PacketBuilder().message(47, voice(2)).bytes())
        .packet(9, PacketBuilder().message(47, voice(4)).message(47, voice(2)).bytes())
        .packet(9, PacketBuilder().message(47, voice(99)).bytes())
        .stop(9)
        .file_info();
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("plova-send-tables-" + std::to_string(getpid()) + "-" +
                               std::to_string(send_tables.size()) + ".dem"))
                                 .string();
    demo.write_to(path);
    auto index = index_demo(path);
    std::filesystem::remove(path);
    return index;
}

VoiceIndex index_of(bool send_tables) {
    auto index =
        run(send_tables ? testing::realistic_serializers().send_tables() : testing::Bytes{});
    EXPECT_TRUE(index.has_value()) << (index ? "" : index.error().report());
    return index ? *index : VoiceIndex{};
}

TEST(VoiceIndexWithSendTables, SameIndexAsWithout) {
    const VoiceIndex with = index_of(true);
    EXPECT_EQ(with, index_of(false));
    EXPECT_EQ(with.voice_packet_count, 4u);
    EXPECT_EQ(with.unresolved_packet_count, 1u);
    EXPECT_EQ(with.pulses_by_slot.at(1), (std::vector<std::uint32_t>{7, 9}));
    EXPECT_EQ(with.pulses_by_slot.at(3), (std::vector<std::uint32_t>{9}));
}

// The serializers are built on every run, so a broken SendTables ends the indexing.
TEST(VoiceIndexWithSendTables, ItsDecodeErrorEndsTheRun) {
    const auto index = run(testing::send_tables_payload(1000, testing::Bytes{}));
    ASSERT_FALSE(index.has_value());
    EXPECT_NE(index.error().report().find("invalid tag value: 0"), std::string::npos)
        << index.error().report();
}

}  // namespace
}  // namespace plova
