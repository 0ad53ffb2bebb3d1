// String tables are kept on every run, the voice indexer's too: they leave the voice
// index as it is, and a snapshot naming a table that does not exist ends the run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/demo_writer.hpp"
#include "support/string_table_writer.hpp"
#include "voice_index.hpp"

namespace plova {
namespace {

using testing::bytes_of;
using testing::CreateStringTable;
using testing::DemoWriter;
using testing::EntryStreamWriter;
using testing::PacketBuilder;
using testing::ProtoWriter;
using testing::SnapshotTable;
using testing::UpdateStringTable;
using namespace testing::entry_part;
using Data = std::vector<std::uint8_t>;
namespace kind = testing::demo_kind;

// Writes the demo to a temporary file, indexes it and deletes the file before returning, on
// success and failure alike. The process id and a per-call counter keep apart both the runs within
// one process and parallel test processes.
std::expected<VoiceIndex, CommandError> index_of(DemoWriter demo) {
    static int counter = 0;
    const std::string path =
        (std::filesystem::temp_directory_path() /
         ("plova-tables-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".dem"))
            .string();
    demo.file_info().write_to(path);
    auto index = index_demo(path);
    std::filesystem::remove(path);
    return index;
}

// A voice payload naming only the speaker entity, in field 8; entity e lands in slot e - 1, as the
// expected pulses show.
Data voice(std::int32_t entity) {
    return ProtoWriter().int32_field(8, entity).bytes();
}

// One string-table row per key, each valued "v" followed by its key, so rows({"a", "b"}) gives the
// values "va" and "vb".
Data rows(const std::vector<std::string>& keys) {
    EntryStreamWriter w;
    for (const auto& k : keys) w.entry(next_index(), key(k), value(bytes_of("v" + k)));
    return w.bytes();
}

// Voice from entities 1, 2 and 3 over ticks 5 to 9; with_tables adds string tables
// created plain and compressed, updated, and snapshotted by a StringTables command
// and by the applied FullPacket.
DemoWriter voice_demo(bool with_tables) {
    const Data userinfo =
        CreateStringTable{.name = "userinfo", .num_entries = 2, .string_data = rows({"a", "b"})}
            .record();
    // This table's rows sit in one snappy block and mix a compressed value with a plain one of
    // 17-bit length, so the tables carry both kinds of value.
    const Data baselines =
        CreateStringTable{.name = "instancebaseline",
                          .num_entries = 2,
                          .flags = 1,
                          .string_data = testing::snappy_block(
                              EntryStreamWriter()
                                  .entry(next_index(), key("7"), compressed_value(Data(64, 7)))
                                  .entry(next_index(), key("8"),
                                         value(Data{8}, testing::ValueLength::Bits17, false))
                                  .bytes()),
                          .data_compressed = true}
            .record();
    const auto update = [](std::int32_t id) {
        return UpdateStringTable{
            .table_id = id, .num_changed_entries = 3, .string_data = rows({"c"})}
            .record();
    };
    const std::vector<SnapshotTable> snapshot = {
        {"userinfo", {{"x", bytes_of("1")}}},
        {"instancebaseline", {{"7", Data{1}}, {"9", {}}}},
    };

    DemoWriter demo;
    demo.sync_tick(0);
    PacketBuilder first;
    // The tables are created in the same packet as the first voice message, ahead of it.
    if (with_tables) first.message(44, userinfo).message(44, baselines);
    demo.packet(5, first.message(47, voice(1)).bytes());

    PacketBuilder second;
    if (with_tables) second.message(45, update(0)).message(45, update(1));
    demo.packet(6, second.message(47, voice(2)).message(47, voice(1)).bytes());
    // The snapshot comes at tick 6, after that tick's packet, and names both tables created above.
    if (with_tables) demo.command(kind::kStringTables, 6, testing::string_tables_record(snapshot));

    // Without tables the FullPacket still comes, carrying an empty snapshot, so both demos reach
    // voice(3) at tick 8 the same way.
    const Data full = testing::full_packet_record(
        testing::string_tables_record(with_tables ? snapshot : std::vector<SnapshotTable>{}),
        testing::demo_packet_record(PacketBuilder().message(47, voice(3)).bytes()));
    demo.command(kind::kFullPacket, 8, full);

    PacketBuilder last;
    last.message(47, voice(3));
    if (with_tables) last.message(45, update(1));
    demo.packet(9, last.bytes());
    return demo;
}

// Five voice messages in all: one at tick 5, two at 6, one inside the FullPacket at 8 and one at
// 9. Entities 1, 2 and 3 give slots 0, 1 and 2.
TEST(StringTablesAndVoice, IndexIsTheSameWithOrWithoutTables) {
    const auto plain = index_of(voice_demo(false));
    const auto with_tables = index_of(voice_demo(true));
    ASSERT_TRUE(plain) << plain.error().report();
    ASSERT_TRUE(with_tables) << with_tables.error().report();
    // Whole-index equality, so the table handling may change no count, tick or list.
    EXPECT_EQ(*with_tables, *plain);
    EXPECT_EQ(plain->voice_packet_count, 5u);
    EXPECT_EQ(plain->first_tick, 5u);
    EXPECT_EQ(plain->last_tick, 9u);
    EXPECT_EQ(plain->pulses_by_slot, (std::map<std::int32_t, std::vector<std::uint32_t>>{
                                         {0, {5, 6}}, {1, {6}}, {2, {8, 9}}}));
}

TEST(StringTablesAndVoice, SnapshotOfAMissingTableEndsTheRun) {
    DemoWriter demo = voice_demo(false);
    // The plain demo creates no table, so a snapshot at tick 10 naming userinfo has nothing to
    // match, and the run fails with that name.
    demo.command(kind::kStringTables, 10, testing::string_tables_record({{"userinfo", {}}}));
    const auto index = index_of(demo);
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().report(),
              "Error: String table not found for the given name userinfo\n");
}

}  // namespace
}  // namespace plova
