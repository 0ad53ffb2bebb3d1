/*
 * Builds a synthetic demo recording from a seeded std::mt19937 and frames it into bytes. DemoModel
 * holds the state that every command depends on: the generator, the entity model, the string
 * tables, the event descriptors and the per-slot speech counters. It also records in a
 * VoiceExpectation what the voice indexer must count as it emits voice messages. Callers run
 * prologue, then tick with 1, 2, ... in order, then stop and file_info; write_demo drives that
 * sequence through a DemoEncoder, which prefixes each command with varint kind, tick and size and
 * applies Snappy compression when asked. Every choice draws from the one generator in a fixed
 * order, so adding, removing or reordering a below() or random_bytes call changes every later byte
 * for a given seed.
 */
#include "synth/model.hpp"

#include <snappy.h>

#include <algorithm>

#include "proto/records.hpp"
#include "support/bit_writer.hpp"
#include "support/packet_writer.hpp"
#include "support/proto_writer.hpp"
#include "support/serializer_writer.hpp"
#include "support/string_table_writer.hpp"

namespace plova::synth {

using testing::EntryStreamWriter;
using testing::PacketBuilder;
using testing::ProtoWriter;
namespace entry = testing::entry_part;

namespace {

// Sizes talking_ and the userinfo rows, so voice slots and userinfo keys both run 0 to 9.
constexpr int kPlayerSlots = 10;
constexpr int kMaxSpeakers = 5;

// Message kinds.
constexpr std::uint32_t kNetTick = 4;
constexpr std::uint32_t kServerInfo = 40;
constexpr std::uint32_t kCreateStringTable = 44;
constexpr std::uint32_t kUpdateStringTable = 45;
constexpr std::uint32_t kVoiceData = 47;
constexpr std::uint32_t kPacketEntities = 55;
constexpr std::uint32_t kGameEventList = 205;
constexpr std::uint32_t kGameEvent = 207;
// tick() picks one kind uniformly and sends random bytes as its payload.
constexpr std::uint32_t kUserKinds[] = {106, 110, 118, 124, 128, 130, 144, 150, 166};
constexpr std::uint32_t kGameUserKinds[] = {305, 317, 321, 350, 369};

// Length of the leading run of bytes the two keys share: 0 when either key is empty or the first
// bytes differ, and 13 for "entity_name_12" and "entity_name_19".
std::size_t common_prefix(const std::string& a, const std::string& b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

// A string-table entry stream that writes the rows at `positions` (ascending), keys
// through the 32-key history where a recent key shares a prefix of 4 or more bytes,
// values with varint byte counts.
Bytes entry_stream(const std::vector<std::pair<std::string, Bytes>>& rows,
                   const std::vector<std::size_t>& positions) {
    EntryStreamWriter w;
    // Starts one before row 0, so a stream that begins at position 0 opens with next_index (delta
    // 1).
    std::int64_t index = -1;
    std::vector<std::string> history(32);
    std::uint32_t key_count = 0;
    for (const std::size_t position : positions) {
        const auto& [key, value] = rows[position];
        // Example: index -1 and position 3 give delta 4, written as jump_index(2); positions 3
        // then 4 give delta 1, written as next_index. Positions must be ascending, or the uint32
        // cast wraps.
        const auto delta = static_cast<std::uint32_t>(static_cast<std::int64_t>(position) - index);
        // The reader's index arithmetic wraps, so any step is a jump of delta - 2.
        const testing::IndexPart step =
            delta == 1 ? entry::next_index() : entry::jump_index(delta - 2);
        index = static_cast<std::int64_t>(position);

        // Only the slots filled so far are searched, and each match is capped at 31 bytes. On a
        // tie the earliest slot wins, because only a strictly longer prefix replaces best.
        std::size_t best_slot = 0;
        std::size_t best = 0;
        for (std::size_t slot = 0; slot < std::min<std::uint32_t>(key_count, 32); ++slot) {
            const std::size_t p = std::min<std::size_t>(common_prefix(history[slot], key), 31);
            if (p > best) {
                best = p;
                best_slot = slot;
            }
        }
        // A position counts from the oldest of the last 32 keys once there are 32.
        const auto at =
            static_cast<std::uint32_t>(key_count < 32 ? best_slot : (best_slot - key_count) % 32);
        const testing::KeyPart key_part =
            best >= 4 ? entry::history_key(at, static_cast<std::uint32_t>(best),
                                           std::string_view(key).substr(best))
                      : entry::key(key);
        // The key enters the ring only after the search, so a row never matches itself. Once the
        // ring is full, the slot written next is always the oldest one.
        history[key_count % 32] = key;
        ++key_count;

        // Rows with an empty value are written with no value at all; the others carry varint-sized
        // values.
        w.entry(
            step, key_part,
            value.empty() ? entry::no_value() : entry::value(value, testing::ValueLength::Ubitvar));
    }
    return w.bytes();
}

// Positions 0 to n-1, so create_string_table writes every row; the result is empty for n = 0.
std::vector<std::size_t> all_positions(std::size_t n) {
    std::vector<std::size_t> p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = i;
    return p;
}

}  // namespace

// Every voice message counts here, including the malformed and unresolved ones that voice() adds.
// first and last widen to the smallest and largest tick seen.
void VoiceExpectation::packet(std::uint32_t tick) {
    ++voice;
    first = first ? std::min(*first, tick) : tick;
    last = last ? std::max(*last, tick) : tick;
}

// A slot gets at most one pulse per tick. When voice() writes two records for a slot in one tick,
// the second call finds that tick already last and adds nothing. Ticks stay ascending because
// voice() runs with rising ticks.
void VoiceExpectation::pulse(std::int32_t slot, std::uint32_t tick) {
    auto& list = pulses[slot];
    if (list.empty() || list.back() != tick) list.push_back(tick);
}

// Pulses are totalled across slots, and "speaker slots" is the number of slots that ever pulsed.
// An unset tick shows as None, as in "tick range: Some(12)..=Some(3800)".
std::string VoiceExpectation::summary() const {
    std::uint64_t total = 0;
    for (const auto& [slot, list] : pulses) total += list.size();
    const auto tick_text = [](const std::optional<std::uint32_t>& t) {
        return t ? "Some(" + std::to_string(*t) + ")" : std::string("None");
    };
    return "voice index ready\n  voice packets: " + std::to_string(voice) +
           "\n  display pulses: " + std::to_string(total) +
           "\n  speaker slots: " + std::to_string(pulses.size()) +
           "\n  tick range: " + tick_text(first) + "..=" + tick_text(last) +
           "\n  malformed packets: " + std::to_string(malformed) +
           "\n  unresolved packets: " + std::to_string(unresolved) + "\n";
}

// Members initialise in declaration order, so rng_ is seeded before the body draws from it. The
// body's draws (userinfo values, then event key counts and types) happen before any command and
// fix the rest of the sequence for the seed.
DemoModel::DemoModel(std::uint32_t seed)
    : rng_(seed),
      serializers_(testing::realistic_serializers()),
      entities_(serializers_.message(), seed),
      talking_(kPlayerSlots, 0) {
    const auto keys_only = [](std::string prefix, std::size_t n) {
        std::vector<std::pair<std::string, Bytes>> rows;
        for (std::size_t i = 0; i < n; ++i) rows.push_back({prefix + std::to_string(i), {}});
        return rows;
    };
    // Table ids are positions in tables_, which is also the order in which the signon creates
    // them. tick() updates id 5 expecting userinfo, so inserting or moving a table ahead of it
    // changes which table gets updated.
    tables_.push_back({"downloadables", {}});
    tables_.push_back({"genericprecache", keys_only("models/props/generic_", 40)});
    tables_.push_back({"decalprecache", keys_only("decals/impact/", 24)});
    // Its rows come from entities_, and it is one of the two tables whose entry stream is
    // Snappy-compressed in the signon.
    Table baselines{"instancebaseline", entities_.baselines(), true};
    tables_.push_back(std::move(baselines));
    tables_.push_back({"lightstyles", {}});
    Table users{"userinfo", {}};
    // One row per player slot, keyed "0" to "9", each holding 120 to 179 random bytes.
    for (int slot = 0; slot < kPlayerSlots; ++slot) {
        users.rows.push_back({std::to_string(slot), random_bytes(120 + below(60))});
    }
    tables_.push_back(std::move(users));
    tables_.push_back({"server_query_info", {{"QueryPort", random_bytes(8)}}});
    tables_.push_back({"ActiveModifiers", {}});
    tables_.push_back({"EffectDispatch", keys_only("effects/dispatch_", 30)});
    tables_.push_back({"EntityNames", keys_only("entity_name_", 100), true});

    static const char* const kEventNames[] = {
        "player_footstep",  "weapon_fire",   "player_hurt",  "player_death",  "round_start",
        "round_end",        "bomb_planted",  "item_pickup",  "player_jump",   "bullet_impact",
        "weapon_reload",    "weapon_zoom",   "player_spawn", "hegrenade_det", "flashbang_det",
        "smokegrenade_det", "decoy_started", "player_blind", "buytime_ended", "round_freeze_end",
    };
    // Events get ids 100 to 119 in list order. game_event_list and game_event both read events_,
    // so every id a game event names is one the list declared.
    std::int32_t id = 100;
    for (const char* name : kEventNames) {
        EventDescriptor d{id++, name, {}};
        static const char* const kKeyNames[] = {"userid", "attacker", "weapon", "health",
                                                "armor",  "x",        "y",      "z"};
        // Each event has 2 to 7 keys, named in kKeyNames order, so eight names are enough; key
        // types are 1 to 9.
        for (std::uint32_t k = 0, n = 2 + below(6); k < n; ++k) {
            d.keys.push_back({static_cast<std::int32_t>(1 + below(9)), kKeyNames[k]});
        }
        events_.push_back(std::move(d));
    }
}

// Each 32-bit draw fills four bytes, low byte first. A tail shorter than four takes one draw per
// byte, so n = 6 uses three draws, and that draw count is part of the seed's sequence.
Bytes DemoModel::random_bytes(std::size_t n) {
    Bytes out(n);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const std::uint32_t r = rng_();
        out[i] = static_cast<std::uint8_t>(r);
        out[i + 1] = static_cast<std::uint8_t>(r >> 8);
        out[i + 2] = static_cast<std::uint8_t>(r >> 16);
        out[i + 3] = static_cast<std::uint8_t>(r >> 24);
    }
    for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(rng_());
    return out;
}

// A full update writes field 3 as false and omits field 6. A delta sets field 3 and names tick - 1
// as its base in field 6. Field 5 flips every kFullPacketInterval: ticks 1 to 3839 give 0, and
// ticks 3840 to 7679 give 1.
Bytes DemoModel::packet_entities(std::uint32_t tick, const EntityModel::Stream& stream,
                                 bool full) {
    ProtoWriter r;
    r.int32_field(1, 2048).int32_field(2, stream.entries);
    r.bool_field(3, !full).int32_field(5,
                                       static_cast<std::int32_t>(tick / kFullPacketInterval % 2));
    if (!full) r.int32_field(6, static_cast<std::int32_t>(tick - 1));
    r.bytes_field(7, stream.data);
    r.bool_field(8, false).int32_field(9, 0x3F000001).int32_field(10, 1);
    r.int32_field(11, static_cast<std::int32_t>(tick * 2))
        .int32_field(12, static_cast<std::int32_t>(tick));
    return r.bytes();
}

// Each call draws three values, so net ticks consume the generator on every tick even when nothing
// else happens.
Bytes DemoModel::net_tick(std::uint32_t tick) {
    return ProtoWriter()
        .int32_field(1, static_cast<std::int32_t>(tick))
        .int32_field(4, static_cast<std::int32_t>(900 + below(400)))
        .int32_field(5, static_cast<std::int32_t>(20 + below(30)))
        .int32_field(8, static_cast<std::int32_t>(15000 + below(1000)))
        .bytes();
}

Bytes DemoModel::voice_record(std::int32_t slot, std::uint32_t tick, bool by_entity) {
    const Bytes audio = random_bytes(60 + below(140));  // an Opus frame
    ProtoWriter record;
    record.message_field(1, ProtoWriter()
                                .int32_field(1, 1)
                                .bytes_field(2, audio)
                                .int32_field(3, static_cast<std::int32_t>(below(100000)))
                                .int32_field(4, static_cast<std::int32_t>(below(1000)))
                                .int32_field(5, 24000)
                                .int32_field(6, static_cast<std::int32_t>(tick * 480))
                                .int32_field(7, 1)
                                .float_field(9, 0.25f + static_cast<float>(below(64)) / 128.0f));
    // The speaker is named either as an entity, slot + 1 in field 8, or as a client slot in field
    // 2. voice() picks each form with even odds. The other fields are the same in both forms.
    if (by_entity) {
        record.int32_field(8, slot + 1);
    } else {
        record.int32_field(2, slot);
    }
    record.fixed64_field(4, 76561197960265728ull + static_cast<std::uint64_t>(slot));
    record.int32_field(5, 0x3FF).int32_field(6, static_cast<std::int32_t>(tick));
    return record.bytes();
}

// Zero to five speakers at a time, each in bursts of a few seconds that send a packet
// on about half of their ticks; rarely two in one tick, a record that does not decode or
// one that names no speaker.
void DemoModel::voice(std::uint32_t tick, std::vector<std::pair<std::uint32_t, Bytes>>& messages) {
    // Speakers are counted once before the loop and raised as slots start, so no more than
    // kMaxSpeakers slots talk at once.
    int speakers = 0;
    for (int t : talking_) speakers += t > 0 ? 1 : 0;
    for (int slot = 0; slot < kPlayerSlots; ++slot) {
        if (talking_[slot] == 0 && speakers < kMaxSpeakers && below(1500) == 0) {
            // A burst lasts 64 to 639 ticks. A slot that has just started also decrements and may
            // send in the same tick.
            talking_[slot] = static_cast<int>(64 + below(576));
            ++speakers;
        }
        if (talking_[slot] == 0) continue;
        --talking_[slot];
        // About half of a speaker's ticks send nothing. The counter has already dropped by then,
        // so silent ticks still shorten the burst.
        if (below(2) != 0) continue;
        // One time in 40, the slot sends two records in one tick. Both count as packets, but
        // pulse() keeps a single pulse.
        for (std::uint32_t i = 0, n = below(40) == 0 ? 2 : 1; i < n; ++i) {
            messages.emplace_back(kVoiceData, voice_record(slot, tick, below(2) == 0));
            expected_.packet(tick);
            expected_.pulse(slot, tick);
        }
    }
    if (below(4000) == 0) {
        messages.emplace_back(kVoiceData, Bytes{0x00});  // "invalid tag value: 0"
        // Counted as a voice packet and as malformed, never as a pulse.
        expected_.packet(tick);
        ++expected_.malformed;
    }
    if (below(9000) == 0) {
        // Entity 0 and a negative client slot: no speaker.
        messages.emplace_back(kVoiceData,
                              ProtoWriter().int32_field(8, 0).int32_field(2, -1).bytes());
        // Counted as a packet and as unresolved, with no pulse.
        expected_.packet(tick);
        ++expected_.unresolved;
    }
}

// Picks one declared event at random and writes a value for each of its keys, choosing the field
// by key type.
Bytes DemoModel::game_event() {
    const EventDescriptor& d = events_[below(static_cast<std::uint32_t>(events_.size()))];
    ProtoWriter r;
    r.int32_field(2, d.id);
    for (const EventKey& key : d.keys) {
        ProtoWriter k;
        k.int32_field(1, key.type);
        // Types come from 1 + below(9), so they run 1 to 9 and the default branch only meets type
        // 7. Type 2 gives a float from -4096 to 4095.
        switch (key.type) {
            case 1:
                k.string_field(2, "weapon_ak47");
                break;
            case 2:
                k.float_field(3, static_cast<float>(below(8192)) - 4096.0f);
                break;
            case 3:
            case 8:
                k.int32_field(4, static_cast<std::int32_t>(below(100000)));
                break;
            case 4:
            case 9:
                k.int32_field(5, static_cast<std::int32_t>(below(65536)));
                break;
            case 5:
                k.int32_field(6, static_cast<std::int32_t>(below(256)));
                break;
            case 6:
                k.bool_field(7, below(2) == 0);
                break;
            default:
                k.varint_field(8, 76561197960265728ull + below(1000));
                break;
        }
        r.message_field(3, k);
    }
    return r.bytes();
}

// Uses no generator draws, so calling it does not shift later output.
Bytes DemoModel::game_event_list() const {
    ProtoWriter list;
    for (const EventDescriptor& d : events_) {
        ProtoWriter desc;
        desc.int32_field(1, d.id).string_field(2, d.name);
        for (const EventKey& k : d.keys) {
            desc.message_field(3, ProtoWriter().int32_field(1, k.type).string_field(2, k.name));
        }
        list.message_field(1, desc);
    }
    return list.bytes();
}

// Writes every row from index 0. Only tables flagged compressed_stream (instancebaseline and
// EntityNames) put the stream in a Snappy block and set data_compressed.
Bytes DemoModel::create_string_table(const Table& table) {
    const Bytes stream = entry_stream(table.rows, all_positions(table.rows.size()));
    return testing::CreateStringTable{
        .name = table.name,
        .num_entries = static_cast<std::int32_t>(table.rows.size()),
        .user_data_fixed_size = false,
        .user_data_size = 0,
        .flags = 0,
        .string_data = table.compressed_stream ? testing::snappy_block(stream) : stream,
        .data_compressed = table.compressed_stream,
        .using_varint_bitcounts = true}
        .record();
}

// A new value for a few rows of a table that has rows.
Bytes DemoModel::update_string_table(std::uint32_t table_id) {
    // table_id must name a table with rows. Each row is picked with odds 1/4, and row 0 is used
    // when none is picked.
    Table& table = tables_[table_id];
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        if (below(4) == 0) positions.push_back(i);
    }
    if (positions.empty()) positions.push_back(0);
    // The new values are stored in tables_ before encoding, so later FullPacket snapshots carry
    // them; the stream itself holds only the changed rows.
    for (const std::size_t p : positions) table.rows[p].second = random_bytes(120 + below(60));
    return testing::UpdateStringTable{
        .table_id = static_cast<std::int32_t>(table_id),
        .num_changed_entries = static_cast<std::int32_t>(positions.size()),
        .string_data = entry_stream(table.rows, positions)}
        .record();
}

// Rows with empty values become items with no data, matching the rows that entry_stream writes
// with no_value.
Bytes DemoModel::string_tables_snapshot() const {
    std::vector<testing::SnapshotTable> tables;
    for (const Table& table : tables_) {
        testing::SnapshotTable t{.table_name = table.name};
        for (const auto& [key, value] : table.rows) {
            t.items.push_back(
                {.str = key, .data = value.empty() ? std::nullopt : std::optional<Bytes>(value)});
        }
        tables.push_back(std::move(t));
    }
    return testing::string_tables_record(tables);
}

// The snapshot reflects string-table updates made in earlier ticks, because tick() calls this
// before building the tick's own messages.
Bytes DemoModel::full_packet(std::uint32_t tick) {
    PacketBuilder packet;
    packet.message(kNetTick, net_tick(tick));
    // A straight run applies the first one only; the others carry the same entities for
    // a reader that starts there.
    packet.message(kPacketEntities, packet_entities(tick, entities_.full(tick, tick == 1), true));
    return testing::full_packet_record(string_tables_snapshot(),
                                       testing::demo_packet_record(packet.bytes()));
}

// Everything goes out at tick 0 in a fixed order: header, SendTables, ClassInfo, server info,
// string tables with the event list, and SyncTick.
void DemoModel::prologue(CommandSink& sink) {
    const Bytes header = ProtoWriter()
                             .string_field(1, "PBDEMS2")
                             .int32_field(2, 14023)
                             .string_field(3, "synthetic server")
                             .string_field(4, "SourceTV Demo")
                             .string_field(5, "de_synthetic")
                             .string_field(6, "csgo")
                             .int32_field(7, 1)
                             .bytes();
    sink.command(kind::kFileHeader, 0, header, false);

    // The serializers of a recording's size and shape, and a class for each of them.
    sink.command(kind::kSendTables, 0, serializers_.send_tables(), true);
    // Class ids are assigned 0, 1, ... in the order the flattened serializers are listed, and each
    // class is named after its serializer. class_count_ must be set here, before the server info
    // reports it in field 11.
    const auto flattened =
        trevane::proto::decode<trevane::proto::CSvcMsgFlattenedSerializer>(serializers_.message());
    ProtoWriter classes;
    std::int32_t class_id = 0;
    for (const auto& s : flattened->serializers) {
        const std::string& name =
            flattened->symbols[static_cast<std::size_t>(*s.serializer_name_sym)];
        classes.message_field(
            1,
            ProtoWriter().int32_field(1, class_id++).string_field(2, name).string_field(3, name));
    }
    class_count_ = class_id;
    sink.command(kind::kClassInfo, 0, classes.bytes(), false);

    PacketBuilder info;
    info.message(kServerInfo, ProtoWriter()
                                  .int32_field(1, 14023)
                                  .int32_field(2, 1)
                                  .bool_field(3, true)
                                  .int32_field(10, 10)
                                  .int32_field(11, class_count_)
                                  .float_field(13, 1.0f / 64)
                                  .string_field(14, "/opt/srv/unknown9105/game/csgo")
                                  .string_field(15, "de_synthetic")
                                  .string_field(16, "sky_synthetic")
                                  .string_field(17, "synthetic server"));
    sink.command(kind::kSignonPacket, 0, testing::demo_packet_record(info.bytes()), false);

    PacketBuilder tables;
    for (const Table& table : tables_)
        tables.message(kCreateStringTable, create_string_table(table));
    tables.message(kGameEventList, game_event_list());
    // This signon, carrying the tables and the event list, is compressed; the server-info signon
    // is not.
    sink.command(kind::kSignonPacket, 0, testing::demo_packet_record(tables.bytes()), true);

    sink.command(kind::kSyncTick, 0, {}, false);
}

// Full packets go out at ticks 1, 3841, 7681, and so on, each ahead of that tick's Packet.
void DemoModel::tick(std::uint32_t tick, CommandSink& sink) {
    // The first comes right after the signon, as in recordings.
    if (tick % kFullPacketInterval == 1)
        sink.command(kind::kFullPacket, tick, full_packet(tick), true);

    // Messages keep this order inside the packet: net tick, voice, user and game-user messages, a
    // game event, a userinfo update, and the entity delta last.
    std::vector<std::pair<std::uint32_t, Bytes>> messages;
    messages.emplace_back(kNetTick, net_tick(tick));
    voice(tick, messages);
    // The odds per tick are 1/6 for a user message, 1/12 for a game-user message, 1/8 for a game
    // event and 1/300 for a userinfo update.
    if (below(6) == 0) {
        messages.emplace_back(kUserKinds[below(std::size(kUserKinds))],
                              random_bytes(8 + below(56)));
    }
    if (below(12) == 0) {
        messages.emplace_back(kGameUserKinds[below(std::size(kGameUserKinds))],
                              random_bytes(16 + below(120)));
    }
    if (below(8) == 0) messages.emplace_back(kGameEvent, game_event());
    if (below(300) == 0)
        messages.emplace_back(kUpdateStringTable, update_string_table(5));  // userinfo
    messages.emplace_back(kPacketEntities, packet_entities(tick, entities_.tick(tick), false));

    PacketBuilder packet;
    for (const auto& [k, payload] : messages) packet.message(k, payload);
    // Seven packets in eight ask for compression. That draw comes after all payloads of the tick,
    // so it does not change them.
    sink.command(kind::kPacket, tick, testing::demo_packet_record(packet.bytes()), below(8) != 0);
}

// Stop carries the last tick written and an empty, uncompressed payload.
void DemoModel::stop(std::uint32_t last_tick, CommandSink& sink) {
    sink.command(kind::kStop, last_tick, {}, false);
}

// Round starts are listed from tick 1280 and then every 7360 ticks up to last_tick. For example,
// last_tick 9000 gives 1280 and 8640, and there are none when last_tick is below 1280. Field 1 is
// the length in seconds at 64 ticks a second.
Bytes DemoModel::file_info(std::uint32_t last_tick) const {
    ProtoWriter rounds;
    for (std::uint32_t t = 64 * 20; t <= last_tick; t += 64 * 115) {
        rounds.varint_field(1, t);  // round_start_ticks, one value per occurrence
    }
    return ProtoWriter()
        .float_field(1, static_cast<float>(last_tick) / 64.0f)
        .int32_field(2, static_cast<std::int32_t>(last_tick))
        .int32_field(3, static_cast<std::int32_t>(last_tick))
        .message_field(4, ProtoWriter().message_field(5, rounds))
        .bytes();
}

DemoEncoder::DemoEncoder(Output out) : out_(std::move(out)) {
    // The bytes are the signature, a zero byte, then eight zeros. Bytes 8 to 11 are later
    // overwritten with the file-information offset once the caller knows it; offset_ is 16 after
    // this write.
    static constexpr std::uint8_t kHeader[16] = {'P', 'B', 'D', 'E', 'M', 'S', '2', 0};
    write(kHeader);
}

void DemoEncoder::command(std::uint32_t kind, std::uint32_t tick,
                          std::span<const std::uint8_t> payload, bool compressed) {
    // block_ is reused across calls, and payload then points into it, so it stays valid only until
    // the next compressed command.
    if (compressed) {
        ::snappy::Compress(reinterpret_cast<const char*>(payload.data()), payload.size(), &block_);
        payload = {reinterpret_cast<const std::uint8_t*>(block_.data()), block_.size()};
    }
    // Compression is marked by setting bit 0x40 on the kind, so kind 7 compressed is written as
    // 71. The size written is that of the compressed block.
    varint(compressed ? kind | 0x40 : kind);
    varint(tick);
    varint(static_cast<std::uint32_t>(payload.size()));
    write(payload);
}

// Every byte passes through here, so offset() matches the file position as long as the output
// writes all it is given.
void DemoEncoder::write(std::span<const std::uint8_t> bytes) {
    out_(bytes);
    offset_ += bytes.size();
}

void DemoEncoder::varint(std::uint32_t v) {
    const Bytes bytes = testing::encode_varint(v);
    write(bytes);
}

// tick counts completed ticks. more(0, offset) is asked before tick 1, and stop and file_info
// receive the last tick written, which is 0 if more refuses at once.
std::uint32_t write_demo(DemoModel& model, DemoEncoder& encoder,
                         const std::function<bool(std::uint32_t, std::uint64_t)>& more) {
    model.prologue(encoder);
    std::uint32_t tick = 0;
    while (more(tick, encoder.offset())) model.tick(++tick, encoder);
    model.stop(tick, encoder);
    // The offset is taken before the FileInfo frame, so it points at that frame's kind varint. The
    // 32-bit cast relies on the caller keeping the file below 4 GiB.
    const auto info_offset = static_cast<std::uint32_t>(encoder.offset());
    encoder.command(kind::kFileInfo, tick, model.file_info(tick), false);
    return info_offset;
}

Bytes demo_bytes(std::uint32_t seed, std::uint32_t ticks) {
    DemoModel model(seed);
    return demo_bytes(model, ticks);
}

// more stops once t reaches ticks, so exactly `ticks` ticks are written.
Bytes demo_bytes(DemoModel& model, std::uint32_t ticks) {
    Bytes out;
    DemoEncoder encoder(
        [&](std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); });
    const std::uint32_t info =
        write_demo(model, encoder, [&](std::uint32_t t, std::uint64_t) { return t < ticks; });
    // Writes the offset little-endian into header bytes 8 to 11; 0x00012345 becomes 45 23 01 00.
    // The bytes exist because the encoder wrote the header first.
    for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(info >> (8 * i));
    return out;
}

}  // namespace plova::synth
