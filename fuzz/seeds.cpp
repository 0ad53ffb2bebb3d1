// fuzz-seeds DIR: writes the seed corpus of every fuzz target into DIR/<target>/, built
// with our own demo writer, so no binary seed is kept in the repository. The seeds
// cover each reader's main paths; the fuzzer mutates from there.

#include <snappy.h>
#include <zstd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/demo_writer.hpp"
#include "support/entity_demo.hpp"
#include "support/entity_writer.hpp"
#include "support/serializer_writer.hpp"
#include "support/string_table_writer.hpp"

using plova::testing::Bytes;
using plova::testing::bytes_of;
using plova::testing::DemoWriter;
using plova::testing::PacketBuilder;
using plova::testing::ProtoWriter;

namespace {

namespace fs = std::filesystem;

// Creates the directory on every call and overwrites any file of the same name. A failed write
// throws, and main does not catch it, so the program ends.
void write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
}

// Every target reads its selector from the first byte, so each seed is its selector followed by
// the payload.
Bytes prefixed(std::uint8_t first, const Bytes& rest) {
    Bytes out{first};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

Bytes voice(std::int32_t entity, std::int32_t client) {
    ProtoWriter record;
    record.message_field(1, ProtoWriter()
                                .int32_field(1, 1)
                                .bytes_field(2, bytes_of("opus-frame"))
                                .int32_field(5, 24000)
                                .packed_int32_field(8, {0, 10, 20})
                                .float_field(9, 0.25f));
    // The entity field is written only when nonzero and the client field only when not negative,
    // so the seeds include the record with either field absent.
    if (entity != 0) record.int32_field(8, entity);
    if (client >= 0) record.int32_field(2, client);
    // These two fields are written in every variant.
    record.fixed64_field(4, 76561197960265728ull).int32_field(6, 12);
    return record.bytes();
}

Bytes server_info() {
    return ProtoWriter()
        .int32_field(1, 14000)
        .int32_field(10, 10)
        .int32_field(11, 1024)
        .float_field(13, 1.0f / 64)
        .string_field(14, "/opt/game/csgo/unknown9105/game")
        .string_field(15, "de_dust2")
        .bytes();
}

// With `compressed` set, the entry bytes are replaced by their Snappy block and the flag written
// at field 9 follows suit. The compressed reader therefore gets a real block rather than raw bytes
// under a compressed flag.
Bytes create_string_table(bool compressed) {
    Bytes entries = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFF, 0x00};
    if (compressed) {
        std::string block;
        snappy::Compress(reinterpret_cast<const char*>(entries.data()), entries.size(), &block);
        entries.assign(block.begin(), block.end());
    }
    return ProtoWriter()
        .string_field(1, "userinfo")
        .int32_field(2, 2)
        .bool_field(3, false)
        .int32_field(4, 0)
        .int32_field(6, 0)
        .bytes_field(7, entries)
        .int32_field(8, 10)
        .bool_field(9, compressed)
        .bool_field(10, true)
        .bytes();
}

// One descriptor numbered 7 with two keys of types 4 and 6; game_event below uses the same 7 and
// the same 4 and 6.
Bytes game_event_list() {
    const auto key = [](std::int32_t type, std::string_view name) {
        return ProtoWriter().int32_field(1, type).string_field(2, name);
    };
    return ProtoWriter()
        .message_field(1, ProtoWriter()
                              .int32_field(1, 7)
                              .string_field(2, "player_death")
                              .message_field(3, key(4, "userid"))
                              .message_field(3, key(6, "weapon")))
        .bytes();
}

Bytes game_event() {
    return ProtoWriter()
        .int32_field(2, 7)
        .message_field(3, ProtoWriter().int32_field(1, 4).int32_field(5, 3))
        .message_field(3, ProtoWriter().int32_field(1, 6).bool_field(6, true))
        .bytes();
}

// One "userinfo" table holding a single item: key "0" with two data bytes. It is used as a
// string-tables command, inside full packets and as a record seed.
Bytes string_tables_snapshot() {
    return ProtoWriter()
        .message_field(1, ProtoWriter()
                              .string_field(1, "userinfo")
                              .message_field(2, ProtoWriter().string_field(1, "0").bytes_field(2, Bytes{1, 2}))
                              .int32_field(4, 0))
        .bytes();
}

// The tick message comes first. Then come four voice records for entities 1 to 4 without a client,
// one with client 7 and no entity, the malformed one, and messages of other numbers, including one
// numbered 73 with a plain-text body.
Bytes busy_packet(std::int32_t tick) {
    PacketBuilder p;
    p.message(4, ProtoWriter().int32_field(1, tick));
    for (std::int32_t slot = 0; slot < 4; ++slot) p.message(47, voice(slot + 1, -1));
    p.message(47, voice(0, 7));
    p.message(47, bytes_of("\x08"));  // malformed: a key with no value
    p.message(106, bytes_of("\x08\x01"));
    p.message(301, bytes_of("\x08\x02"));
    p.message(450, bytes_of("\x08\x03"));
    p.message(207, game_event());
    p.message(73, bytes_of("dropped"));
    return p.bytes();
}

// Order matters: snappy_seeds and unpack_zst_seeds take all[0], all[1] and all[2] by index, so a
// new demo must go at the end.
std::vector<Bytes> demos() {
    std::vector<Bytes> out;
    // The smallest demo: a sync tick and file info only.
    out.push_back(DemoWriter().sync_tick(0).file_info().bytes());

    DemoWriter voice_demo;
    voice_demo.signon_packet(0, PacketBuilder()
                                    .message(40, server_info())
                                    .message(44, create_string_table(false))
                                    .message(205, game_event_list())
                                    .bytes())
        .sync_tick(0);
    // Packets at ticks 8, 16, 24, 32 and 40, each holding busy_packet(t) for t from 1 to 5, with
    // the stop at 48 after the last.
    for (std::int32_t t = 1; t < 6; ++t) voice_demo.packet(static_cast<std::uint32_t>(t) * 8, busy_packet(t));
    voice_demo.stop(48).file_info();
    out.push_back(voice_demo.bytes());

    // Puts the writer's other frame forms in one demo: a packet with its last argument true, a
    // signon packet with a compressed string table, and two full packets. It adds a string-tables
    // command and raw commands of kinds 4, 5 and 9, and ends with a file info written with its
    // flag set.
    out.push_back(DemoWriter()
                      .sync_tick(0)
                      .packet(10, busy_packet(10), plova::testing::demo_kind::kPacket, true)
                      .signon_packet(11, PacketBuilder().message(44, create_string_table(true)).bytes())
                      .full_packet(12, string_tables_snapshot(),
                                   plova::testing::demo_packet_record(busy_packet(12)))
                      .full_packet(13, string_tables_snapshot(),
                                   plova::testing::demo_packet_record(busy_packet(13)))
                      .command(plova::testing::demo_kind::kStringTables, 14, string_tables_snapshot())
                      .command(4, 0, ProtoWriter().bytes_field(1, Bytes{0}).bytes())
                      .command(5, 0, ProtoWriter().bytes())
                      .command(9, 15, bytes_of("unnamed"))
                      .file_info(plova::testing::file_info_record(640), true)
                      .bytes());

    // Serializers and string tables as a recording's signon has them, with updates.
    {
        using namespace plova::testing::entry_part;
        // Three baseline rows, each at the next index; the third takes its key from the history
        // and carries no value.
        const Bytes baseline_entries = plova::testing::EntryStreamWriter()
                                           .entry(next_index(), key("1"), value(Bytes{1, 2, 3}))
                                           .entry(next_index(), key("2"), value(Bytes{4, 5}))
                                           .entry(next_index(), history_key(0, 1, "0"), no_value())
                                           .bytes();
        // The second userinfo row is reached by a jump of 3 and has no key.
        const Bytes user_entries = plova::testing::EntryStreamWriter()
                                       .entry(next_index(), key("player"), value(Bytes{9, 9, 9, 9}))
                                       .entry(jump_index(3), no_key(), value(Bytes{7}))
                                       .bytes();
        // A single changed entry with only a value, applied below to both tables.
        const Bytes update = plova::testing::EntryStreamWriter()
                                 .entry(next_index(), no_key(), value(Bytes{8, 8}))
                                 .bytes();
        DemoWriter tables;
        tables.command(plova::testing::demo_kind::kSendTables, 0,
                       plova::testing::realistic_serializers().send_tables())
            .signon_packet(0, PacketBuilder()
                                  .message(40, server_info())
                                  .message(44, plova::testing::CreateStringTable{
                                                   .name = "instancebaseline", .num_entries = 3,
                                                   .string_data = baseline_entries}
                                                   .record())
                                  .message(44, plova::testing::CreateStringTable{
                                                   .name = "userinfo", .num_entries = 2, .flags = 1,
                                                   .string_data = user_entries}
                                                   .record())
                                  .bytes())
            .sync_tick(0)
            .packet(1, PacketBuilder()
                           .message(45, plova::testing::UpdateStringTable{
                                            .table_id = 0, .num_changed_entries = 1,
                                            .string_data = update}
                                            .record())
                           .message(45, plova::testing::UpdateStringTable{
                                            .table_id = 1, .num_changed_entries = 1,
                                            .string_data = update}
                                            .record())
                           .message(47, voice(2, -1))
                           .bytes())
            .command(plova::testing::demo_kind::kStringTables, 2,
                     plova::testing::string_tables_record(
                         {{.table_name = "userinfo", .items = {{.str = "a", .data = Bytes{1}}}}}))
            .file_info();
        // Besides the string tables, this demo carries the send tables from realistic_serializers
        // ahead of the signon packet.
        out.push_back(tables.bytes());
    }

    // A frame whose size runs past the end of the file.
    out.push_back(DemoWriter()
                      .sync_tick(0)
                      .file_info()
                      .packet(1, busy_packet(1))
                      .frame_header(plova::testing::demo_kind::kPacket, 2, 1000)
                      .raw(bytes_of("\x1a\x40"))
                      .bytes());
    // Five demos in all; the last ends in a frame header that claims 1000 bytes with only two raw
    // bytes behind it.
    return out;
}

// Writes each demo once per listener choice 0 to 3, named demo<index>-<choice>, so five demos give
// twenty seeds.
void parser_seeds(const fs::path& dir) {
    const auto all = demos();
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::uint8_t listeners = 0; listeners < 4; ++listeners) {
            write(dir, "demo" + std::to_string(i) + "-" + std::to_string(listeners),
                  prefixed(listeners, all[i]));
        }
    }
}

// Each pair holds the record selector, matching the switch in record_fuzz.cpp, and the record's
// bytes.
void record_seeds(const fs::path& dir) {
    const std::vector<std::pair<std::uint8_t, Bytes>> records = {
        {0, plova::testing::file_info_record(640)},
        {0, ProtoWriter()
                .float_field(1, 12.5f)
                .message_field(4, ProtoWriter().message_field(5, ProtoWriter().packed_int32_field(1, {1, 200, -3})))
                .bytes()},
        {1, plova::testing::demo_packet_record(busy_packet(1))},
        {2, plova::testing::full_packet_record(string_tables_snapshot(),
                                               plova::testing::demo_packet_record(Bytes{1, 2}))},
        {3, string_tables_snapshot()},
        {4, create_string_table(true)},
        {5, ProtoWriter().int32_field(1, 0).int32_field(2, 1).bytes_field(3, Bytes{5, 6}).bytes()},
        {6, server_info()},
        {7, ProtoWriter().int32_field(1, 99).string_field(11, "reason").bytes()},
        {8, voice(3, 2)},
        {9, ProtoWriter().bytes_field(1, Bytes{3, 0x0a, 0x01, 0x41}).bytes()},
        {11, ProtoWriter()
                 .message_field(1, ProtoWriter().int32_field(1, 0).string_field(2, "CWorld").string_field(3, "CWorld"))
                 .bytes()},
        {13, game_event_list()},
        {14, game_event()},
        // Groups in unknown fields, nested: the skipping and the recursion budget.
        {8, ProtoWriter().raw_key(20, plova::testing::WireType::StartGroup).raw_key(21, plova::testing::WireType::StartGroup)
                .varint_field(1, 5).raw_key(21, plova::testing::WireType::EndGroup)
                .raw_key(20, plova::testing::WireType::EndGroup).bytes()},
    };
    // Files are named by position, so two seeds with the same selector, such as the two for 8,
    // still get separate files.
    for (std::size_t i = 0; i < records.size(); ++i) {
        write(dir, "record" + std::to_string(i), prefixed(records[i].first, records[i].second));
    }
}

// A raw Snappy block with no framing, which is the form snappy_fuzz.cpp hands to both decoders.
Bytes snappy_block(const Bytes& raw) {
    std::string block;
    snappy::Compress(reinterpret_cast<const char*>(raw.data()), raw.size(), &block);
    return Bytes(block.begin(), block.end());
}

// Raw inputs ranging from empty to 70000 bytes: a single byte, a repeating string, two demos, a
// run of zeros and a long varied pattern.
void snappy_seeds(const fs::path& dir) {
    const auto all = demos();
    std::vector<Bytes> raws = {{}, bytes_of("a"), bytes_of("abcabcabcabcabcabcabcabcabcabcabc"), all[1], all[2]};
    Bytes zeros(5000, 0);
    raws.push_back(zeros);
    Bytes pattern;
    // Each value is truncated to eight bits.
    for (int i = 0; i < 70000; ++i) pattern.push_back(static_cast<std::uint8_t>((i * 7) ^ (i >> 5)));
    raws.push_back(pattern);
    for (std::size_t i = 0; i < raws.size(); ++i) write(dir, "block" + std::to_string(i), snappy_block(raws[i]));
}

// Produces one complete frame at the given level, with a content checksum when asked.
Bytes zstd_frame(const Bytes& raw, int level, bool checksum) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
    // ZSTD_compressBound gives the worst-case size, so a single ZSTD_compress2 call has room.
    Bytes out(ZSTD_compressBound(raw.size()));
    const std::size_t n = ZSTD_compress2(cctx, out.data(), out.size(), raw.data(), raw.size());
    // The context is freed before the error check, so a throw leaks nothing.
    ZSTD_freeCCtx(cctx);
    if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
    out.resize(n);
    return out;
}

void unpack_zst_seeds(const fs::path& dir) {
    const auto all = demos();
    // all[1], the voice demo, compressed at level 3 with a checksum.
    write(dir, "demo", zstd_frame(all[1], 3, true));
    // Only the first eight bytes of the smallest demo, so all[0] must be at least that long.
    write(dir, "signature", zstd_frame(Bytes(all[0].begin(), all[0].begin() + 8), 1, false));
    write(dir, "not-a-demo", zstd_frame(bytes_of("just some text, not a demo"), 1, false));
    // Two frames with a skippable frame between them.
    Bytes split = zstd_frame(Bytes(all[2].begin(), all[2].begin() + 40), 1, false);
    // Inserted between the two frames, so a reader must step over it to reach the tail.
    const Bytes skippable = {0x50, 0x2A, 0x4D, 0x18, 3, 0, 0, 0, 'x', 'y', 'z'};
    split.insert(split.end(), skippable.begin(), skippable.end());
    // The rest of all[2] from byte 40, at level 19 with a checksum, so the two frames together
    // decompress to the whole of all[2]. all[2] must therefore be longer than 40 bytes.
    const Bytes tail = zstd_frame(Bytes(all[2].begin() + 40, all[2].end()), 19, true);
    split.insert(split.end(), tail.begin(), tail.end());
    write(dir, "split", split);
}

// Entry streams: settings bytes (see string_table_fuzz.cpp), then the bits.
void string_table_seeds(const fs::path& dir) {
    // Forty entries, each at the next index, with a key and a three-byte value.
    const auto entry_stream = [](bool baseline_keys) {
        plova::testing::BitWriter w;
        for (std::uint32_t i = 0; i < 40; ++i) {
            w.boolean(true);                    // the next index
            w.boolean(true);                    // a key
            // From i = 3, every third key reuses part of an earlier one. Its first five-bit field
            // is 0 when i % 32 is below 3 and 1 otherwise (i = 33 gives 0, i = 6 gives 1), and its
            // second is 2.
            if (i > 2 && i % 3 == 0) {
                w.boolean(true).bits(i % 32 < 3 ? 0 : 1, 5).bits(2, 5);  // a prefix of an earlier key
            } else {
                w.boolean(false);
            }
            // Decimal keys for instancebaseline (choice 0), and "player" keys for the userinfo
            // choices.
            const std::string key = baseline_keys ? std::to_string(i) : "player" + std::to_string(i);
            for (char c : key) w.bits(static_cast<std::uint8_t>(c), 8);
            // A zero byte ends each key.
            w.bits(0, 8);
            w.boolean(true);                    // a value
            w.bits(3, 17);                  // of three bytes
            w.bits(0xABCDEF, 24);
        }
        return w.bytes();
    };
    // Per string_table_fuzz.cpp, choice 0 picks instancebaseline and 1 picks userinfo; 9 adds
    // varint bit counts and 17 sets flags to 1, both on userinfo.
    for (std::uint8_t choice : {0, 1, 9, 17}) {
        // A fixed size of 0 and a little-endian count of 40, matching the forty entries.
        Bytes seed = {choice, 0, 0, 40, 0};
        const Bytes stream = entry_stream(choice == 0);
        seed.insert(seed.end(), stream.begin(), stream.end());
        write(dir, "entries" + std::to_string(choice), seed);
    }
    // Fixed-size values of 12 bits.
    plova::testing::BitWriter fixed;
    // Each entry is three flags followed by a 12-bit value.
    for (int i = 0; i < 10; ++i) fixed.boolean(true).boolean(false).boolean(true).bits(0xABC, 12);
    // Choice 5 turns on fixed-size values for userinfo, with a size of 12 bits and a count of 10.
    Bytes seed = {5, 12, 0, 10, 0};
    const Bytes stream = fixed.bytes();
    seed.insert(seed.end(), stream.begin(), stream.end());
    write(dir, "fixed", seed);
}

// Entity streams for the entity target (its first two bytes are the entry count):
// creations of both classes of the synthetic demo, updates, leaves and deletions.
void entity_seeds(const fs::path& dir) {
    using plova::testing::FieldWrite;
    // Two creations, an update, a leave, a deletion and then a creation again.
    plova::testing::EntityStreamWriter w;
    w.create(0, 0, 2, 7, {}).create(1, 1, 2, 8, {}).update(2, {}).leave(3).remove(4).create(5, 1, 2, 9, {});
    // The count goes in the low byte with the high byte 0, which holds only while there are fewer
    // than 256 entries.
    Bytes seed = {static_cast<std::uint8_t>(w.entries()), 0};
    const Bytes stream = w.bytes();
    seed.insert(seed.end(), stream.begin(), stream.end());
    write(dir, "lifecycle", seed);
    // The PacketEntities streams of a few ticks of the synthetic demo, as whole demos for
    // the parser target too.
    plova::testing::EntityDemoOptions options;
    options.ticks = 6;
    options.entities = 12;
    options.updates_per_tick = 4;
    const auto demo = plova::testing::make_entity_demo(options);
    // dir is root/entity, so its parent gives root/parser; the prefix 2 selects the observer with
    // every interest bit.
    write(fs::path(dir).parent_path() / "parser", "entity-demo", prefixed(2, demo.bytes));
}

}  // namespace

// Exits with 2 on bad usage; otherwise each target's seeds go under a subdirectory named for it.
// An exception from write or zstd_frame is not caught.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz-seeds DIR\n");
        return 2;
    }
    const fs::path root = argv[1];
    parser_seeds(root / "parser");
    record_seeds(root / "record");
    snappy_seeds(root / "snappy");
    unpack_zst_seeds(root / "unpack_zst");
    string_table_seeds(root / "string_table");
    entity_seeds(root / "entity");
    return 0;
}
