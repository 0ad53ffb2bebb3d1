/*
 * Declares each message record as a plain struct of decoded values plus two static members:
 * record_name and a constexpr field_table(). field_table returns a tuple of field<Kind, member>
 * entries, and each entry ties one wire field number to a member pointer, a wire kind and a
 * display name. A record that contains other records points a Kind::Message entry at an optional
 * or vector of the inner struct, which is how nested records are reached from a top-level
 * decode<R>. Every record also defaults operator==, which compares members one by one.
 */
#pragma once
// The game's message records. Each is decoded with proto::decode<R> (decoder.hpp).
//
// Singular fields are std::optional (absent reads as 0, false or empty at the call site),
// repeated fields std::vector. Members carry the schema's field names. A record that
// only exists inside one other record is nested in it under its schema name, which is
// also the name its decode errors show (CDemoStringTables::ItemsT shows as "ItemsT").
// The two serializer records are used on their own as well, so they have namespace-level
// names too.
//
// Both game-event key records show field 1 `type` as "r#type" in a decode error's
// context: the word marked as an escaped reserved word.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "proto/decoder.hpp"

namespace trevane::proto {

using Bytes = std::vector<std::uint8_t>;

// ---- file information -------------------------------------------------------------------

struct CPlayerInfo {
    // Element type of CDotaGameInfo::player_info. Each occurrence of field 4 in that record
    // carries one of these.
    std::optional<std::string> hero_name;
    std::optional<Bytes> player_name;  // any byte values, not text
    std::optional<bool> is_fake_client;
    // UInt64 with a std::uint64_t member. CSvcMsgVoiceData::xuid holds the same C++ type but is
    // declared with a different Kind, so the member type alone does not tell you the wire
    // encoding.
    std::optional<std::uint64_t> steamid;
    std::optional<std::int32_t> game_team;

    // The name a decode error shows for this record. Top-level records use their full struct name;
    // nested ones use only their inner name.
    static constexpr std::string_view record_name = "CPlayerInfo";
    // A tuple rather than an array because each entry's type carries its own Kind and member
    // pointer, so no two entries need share a type. Being constexpr, the whole table can be built
    // at compile time.
    static constexpr auto field_table() {
        return std::tuple{
            field<Kind::String, &CPlayerInfo::hero_name>(1, "hero_name"),
            field<Kind::Bytes, &CPlayerInfo::player_name>(2, "player_name"),
            field<Kind::Bool, &CPlayerInfo::is_fake_client>(3, "is_fake_client"),
            field<Kind::UInt64, &CPlayerInfo::steamid>(4, "steamid"),
            field<Kind::Int32, &CPlayerInfo::game_team>(5, "game_team"),
        };
    }
    // Defaulted, so each std::optional compares presence as well as value. A record with game_team
    // absent is not equal to one with game_team set to 0, even though a caller that defaults
    // absent fields would see 0 in both.
    bool operator==(const CPlayerInfo&) const = default;
};

// Element type of CDotaGameInfo::picks_bans, field 6 there.
struct CHeroSelectEvent {
    std::optional<bool> is_pick;
    std::optional<std::int32_t> team;
    std::optional<std::int32_t> hero_id;

    static constexpr std::string_view record_name = "CHeroSelectEvent";
    static constexpr auto field_table() {
        return std::tuple{
            field<Kind::Bool, &CHeroSelectEvent::is_pick>(1, "is_pick"),
            field<Kind::Int32, &CHeroSelectEvent::team>(2, "team"),
            field<Kind::Int32, &CHeroSelectEvent::hero_id>(3, "hero_id"),
        };
    }
    bool operator==(const CHeroSelectEvent&) const = default;
};

// Reached only through CGameInfo::dota, field 4 of that record.
struct CDotaGameInfo {
    std::optional<std::uint64_t> match_id;
    std::optional<std::int32_t> game_mode;
    std::optional<std::int32_t> game_winner;
    // A repeated nested record. The Kind is the same Message used for the singular
    // CGameInfo::dota; the std::vector member is what marks this one as repeated.
    std::vector<CPlayerInfo> player_info;
    std::optional<std::int32_t> leagueid;
    std::vector<CHeroSelectEvent> picks_bans;
    std::optional<std::int32_t> radiant_team_id;
    std::optional<std::int32_t> dire_team_id;
    std::optional<std::string> radiant_team_tag;
    std::optional<std::string> dire_team_tag;
    std::optional<std::int32_t> end_time;

    static constexpr std::string_view record_name = "CDotaGameInfo";
    // Field numbers run from 1 to 11 without gaps. Entries 4 and 6 are the two nested lists; the
    // others are scalars and strings.
    static constexpr auto field_table() {
        return std::tuple{
            field<Kind::UInt64, &CDotaGameInfo::match_id>(1, "match_id"),
            field<Kind::Int32, &CDotaGameInfo::game_mode>(2, "game_mode"),
            field<Kind::Int32, &CDotaGameInfo::game_winner>(3, "game_winner"),
            field<Kind::Message, &CDotaGameInfo::player_info>(4, "player_info"),
            field<Kind::Int32, &CDotaGameInfo::leagueid>(5, "leagueid"),
            field<Kind::Message, &CDotaGameInfo::picks_bans>(6, "picks_bans"),
            field<Kind::Int32, &CDotaGameInfo::radiant_team_id>(7, "radiant_team_id"),
            field<Kind::Int32, &CDotaGameInfo::dire_team_id>(8, "dire_team_id"),
            field<Kind::String, &CDotaGameInfo::radiant_team_tag>(9, "radiant_team_tag"),
            field<Kind::String, &CDotaGameInfo::dire_team_tag>(10, "dire_team_tag"),
            field<Kind::Int32, &CDotaGameInfo::end_time>(11, "end_time"),
        };
    }
    bool operator==(const CDotaGameInfo&) const = default;
};

// Reached only through CGameInfo::cs. It holds a single repeated int32 and nothing else.
struct CCsGameInfo {
    std::vector<std::int32_t> round_start_ticks;

    static constexpr std::string_view record_name = "CCsGameInfo";
    static constexpr auto field_table() {
        // The same Kind::Int32 serves singular fields elsewhere. This entry reads as a list only
        // because it points at a std::vector member.
        return std::tuple{
            field<Kind::Int32, &CCsGameInfo::round_start_ticks>(1, "round_start_ticks"),
        };
    }
    bool operator==(const CCsGameInfo&) const = default;
};

// Nothing in this struct makes dota and cs exclusive. Both, one or neither may hold a value, so
// callers test each optional on its own.
struct CGameInfo {
    std::optional<CDotaGameInfo> dota;
    std::optional<CCsGameInfo> cs;

    static constexpr std::string_view record_name = "CGameInfo";
    // Numbering starts at 4; tags 1 to 3 have no entry in this table.
    static constexpr auto field_table() {
        return std::tuple{
            field<Kind::Message, &CGameInfo::dota>(4, "dota"),
            field<Kind::Message, &CGameInfo::cs>(5, "cs"),
        };
    }
    bool operator==(const CGameInfo&) const = default;
};

// One of the fifteen records decoded at top level and instantiated in records.cpp.
struct CDemoFileInfo {
    // The only Float here; the tick and frame counts beside it are Int32. A caller comparing time
    // with ticks has to convert between the two itself.
    std::optional<float> playback_time;
    std::optional<std::int32_t> playback_ticks;
    std::optional<std::int32_t> playback_frames;
    // Holds the game-specific block. Its presence is independent of the three playback fields
    // above.
    std::optional<CGameInfo> game_info;

    static constexpr std::string_view record_name = "CDemoFileInfo";
    static constexpr auto field_table() {
        return std::tuple{
            field<Kind::Float, &CDemoFileInfo::playback_time>(1, "playback_time"),
            field<Kind::Int32, &CDemoFileInfo::playback_ticks>(2, "playback_ticks"),
            field<Kind::Int32, &CDemoFileInfo::playback_frames>(3, "playback_frames"),
            field<Kind::Message, &CDemoFileInfo::game_info>(4, "game_info"),
        };
    }
    bool operator==(const CDemoFileInfo&) const = default;
};

// ---- string tables ----------------------------------------------------------------------

struct CDemoStringTables {
    // One string-table entry: a key string and an optional payload. TableT uses this type for both
    // items and items_clientside, so the two lists share one layout and one error name, ItemsT.
    struct ItemsT {
        std::optional<std::string> str;
        // Bytes is an owned std::vector, unlike the ByteView members further down. Its contents
        // stay valid after the buffer passed to decode is gone.
        std::optional<Bytes> data;

        static constexpr std::string_view record_name = "ItemsT";
        static constexpr auto field_table() {
            return std::tuple{
                field<Kind::String, &ItemsT::str>(1, "str"),
                field<Kind::Bytes, &ItemsT::data>(2, "data"),
            };
        }
        bool operator==(const ItemsT&) const = default;
    };

    // One table inside CDemoStringTables. Its entries come in two separate lists that use the same
    // element type.
    struct TableT {
        std::optional<std::string> table_name;
        std::vector<ItemsT> items;
        // A separate tag (3) from items (2). Entries from the two tags land in different vectors
        // even though they decode identically.
        std::vector<ItemsT> items_clientside;
        std::optional<std::int32_t> table_flags;

        static constexpr std::string_view record_name = "TableT";
        static constexpr auto field_table() {
            return std::tuple{
                field<Kind::String, &TableT::table_name>(1, "table_name"),
                field<Kind::Message, &TableT::items>(2, "items"),
                field<Kind::Message, &TableT::items_clientside>(3, "items_clientside"),
                field<Kind::Int32, &TableT::table_flags>(4, "table_flags"),
            };
        }
        bool operator==(const TableT&) const = default;
    };

    // Every table in the snapshot. An input with no field 1 leaves this vector empty.
    std::vector<TableT> tables;

    static constexpr std::string_view record_name = "CDemoStringTables";
    static constexpr auto field_table() {
        return std::tuple{
            field<Kind::Message, &CDemoStringTables::tables>(1, "tables"),
        };
    }
    bool operator==(const CDemoStringTables&) const = default;
};

// Describes a newly created table. The record carries data_compressed and uncompressed_size next
// to string_data but performs no decompression itself; string_data holds the bytes exactly as
// read.
struct CSvcMsgCreateStringTable {
    std::optional<std::string> name;
    std::optional<std::int32_t> num_entries;
    std::optional<bool> user_data_fixed_size;
    std::optional<std::int32_t> user_data_size;
    std::optional<std::int32_t> user_data_size_bits;
    std::optional<std::int32_t> flags;
    // Owned raw bytes. Whether they need decompressing is signalled by data_compressed below, and
    // nothing in this record acts on it.
    std::optional<Bytes> string_data;
    std::optional<std::int32_t> uncompressed_size;
    std::optional<bool> data_compressed;
    std::optional<bool> using_varint_bitcounts;

    static constexpr std::string_view record_name = "CSvcMsgCreateStringTable";
    static constexpr auto field_table() {
        using R = CSvcMsgCreateStringTable;
        // R is only a local alias that keeps the long entries short; the table is the same as
        // spelling out the struct name.
        return std::tuple{
            field<Kind::String, &R::name>(1, "name"),
            field<Kind::Int32, &R::num_entries>(2, "num_entries"),
            field<Kind::Bool, &R::user_data_fixed_size>(3, "user_data_fixed_size"),
            field<Kind::Int32, &R::user_data_size>(4, "user_data_size"),
            field<Kind::Int32, &R::user_data_size_bits>(5, "user_data_size_bits"),
            field<Kind::Int32, &R::flags>(6, "flags"),
            field<Kind::Bytes, &R::string_data>(7, "string_data"),
            field<Kind::Int32, &R::uncompressed_size>(8, "uncompressed_size"),
            field<Kind::Bool, &R::data_compressed>(9, "data_compressed"),
            field<Kind::Bool, &R::using_varint_bitcounts>(10, "using_varint_bitcounts"),
        };
    }
    bool operator==(const CSvcMsgCreateStringTable&) const = default;
};

// Carries changes to an existing table, identified by number rather than by name, unlike
// CSvcMsgCreateStringTable which carries name.
struct CSvcMsgUpdateStringTable {
    std::optional<std::int32_t> table_id;
    std::optional<std::int32_t> num_changed_entries;
    // Owned raw bytes, the same Kind and member type as CSvcMsgCreateStringTable::string_data.
    std::optional<Bytes> string_data;

    static constexpr std::string_view record_name = "CSvcMsgUpdateStringTable";
    static constexpr auto field_table() {
        using R = CSvcMsgUpdateStringTable;
        return std::tuple{
            field<Kind::Int32, &R::table_id>(1, "table_id"),
            field<Kind::Int32, &R::num_changed_entries>(2, "num_changed_entries"),
            field<Kind::Bytes, &R::string_data>(3, "string_data"),
        };
    }
    bool operator==(const CSvcMsgUpdateStringTable&) const = default;
};

// ---- demo packets -----------------------------------------------------------------------

struct CDemoPacket {
    // Borrowed from the command's payload: the message loop reads it in place.
    std::optional<ByteView> data;

    // Instantiated at top level in records.cpp and also reached as CDemoFullPacket::packet.
    static constexpr std::string_view record_name = "CDemoPacket";
    // Field 3 is the only entry. The table lists no tag 1 or 2 for this record.
    static constexpr auto field_table() {
        return std::tuple{
            field<Kind::BytesView, &CDemoPacket::data>(3, "data"),
        };
    }
    bool operator==(const CDemoPacket&) const = default;
};

// Pairs a string-table snapshot with a packet. Because packet is a CDemoPacket, its data still
// borrows from the bytes given to decode, so that buffer has to stay alive for as long as
// packet->data is read.
struct CDemoFullPacket {
    std::optional<CDemoStringTables> string_table;
    std::optional<CDemoPacket> packet;

    static constexpr std::string_view record_name = "CDemoFullPacket";
    static constexpr auto field_table() {
        return std::tuple{
            field<Kind::Message, &CDemoFullPacket::string_table>(1, "string_table"),
            field<Kind::Message, &CDemoFullPacket::packet>(2, "packet"),
        };
    }
    bool operator==(const CDemoFullPacket&) const = default;
};

// ---- server information and net tick ----------------------------------------------------

struct CSvcMsgGameSessionConfiguration {
    // Reached only through CSvcMsgServerInfo::game_session_config. It has no extern instantiation
    // of its own in the list at the end of this header.
    std::optional<bool> is_multiplayer;
    std::optional<bool> is_loadsavegame;
    std::optional<bool> is_background_map;
    std::optional<bool> is_headless;
    std::optional<std::int32_t> min_client_limit;
    std::optional<std::int32_t> max_client_limit;
    std::optional<std::int32_t> max_clients;
    // CSvcMsgServerInfo has its own tick_interval field as well. The two are separate fields in
    // separate records, and nothing here reconciles them.
    std::optional<float> tick_interval;
    std::optional<std::string> hostname;
    std::optional<std::string> savegamename;
    std::optional<std::string> s1_mapname;
    std::optional<std::string> gamemode;
    std::optional<std::string> server_ip_address;
    // Owned bytes kept uninterpreted; no record in this header decodes them further.
    std::optional<Bytes> data;
    std::optional<bool> is_localonly;
    std::optional<bool> is_transition;
    std::optional<std::string> previouslevel;
    std::optional<std::string> landmarkname;
    std::optional<bool> no_steam_server;

    static constexpr std::string_view record_name = "CSvcMsgGameSessionConfiguration";
    static constexpr auto field_table() {
        using R = CSvcMsgGameSessionConfiguration;
        // Tags run from 1 to 19 without gaps, matching member order one for one.
        return std::tuple{
            field<Kind::Bool, &R::is_multiplayer>(1, "is_multiplayer"),
            field<Kind::Bool, &R::is_loadsavegame>(2, "is_loadsavegame"),
            field<Kind::Bool, &R::is_background_map>(3, "is_background_map"),
            field<Kind::Bool, &R::is_headless>(4, "is_headless"),
            field<Kind::Int32, &R::min_client_limit>(5, "min_client_limit"),
            field<Kind::Int32, &R::max_client_limit>(6, "max_client_limit"),
            field<Kind::Int32, &R::max_clients>(7, "max_clients"),
            field<Kind::Float, &R::tick_interval>(8, "tick_interval"),
            field<Kind::String, &R::hostname>(9, "hostname"),
            field<Kind::String, &R::savegamename>(10, "savegamename"),
            field<Kind::String, &R::s1_mapname>(11, "s1_mapname"),
            field<Kind::String, &R::gamemode>(12, "gamemode"),
            field<Kind::String, &R::server_ip_address>(13, "server_ip_address"),
            field<Kind::Bytes, &R::data>(14, "data"),
            field<Kind::Bool, &R::is_localonly>(15, "is_localonly"),
            field<Kind::Bool, &R::is_transition>(16, "is_transition"),
            field<Kind::String, &R::previouslevel>(17, "previouslevel"),
            field<Kind::String, &R::landmarkname>(18, "landmarkname"),
            field<Kind::Bool, &R::no_steam_server>(19, "no_steam_server"),
        };
    }
    bool operator==(const CSvcMsgGameSessionConfiguration&) const = default;
};

// Top-level record, instantiated in records.cpp. It embeds the game-session configuration as a
// nested record and the manifest as plain bytes.
struct CSvcMsgServerInfo {
    std::optional<std::int32_t> protocol;
    std::optional<std::int32_t> server_count;
    std::optional<bool> is_dedicated;
    std::optional<bool> is_hltv;
    std::optional<std::int32_t> c_os;
    std::optional<std::int32_t> max_clients;
    std::optional<std::int32_t> max_classes;
    std::optional<std::int32_t> player_slot;
    std::optional<float> tick_interval;
    std::optional<std::string> game_dir;
    std::optional<std::string> map_name;
    std::optional<std::string> sky_name;
    std::optional<std::string> host_name;
    std::optional<std::string> addon_name;
    // Parsed as a full nested record, unlike game_session_manifest just below, which stays raw
    // bytes.
    std::optional<CSvcMsgGameSessionConfiguration> game_session_config;
    std::optional<Bytes> game_session_manifest;

    static constexpr std::string_view record_name = "CSvcMsgServerInfo";
    static constexpr auto field_table() {
        using R = CSvcMsgServerInfo;
        // Tags 5, 7, 8 and 9 have no entry here. A member's position in the struct says nothing
        // about its tag, which is set only by the number in its entry; c_os, for instance, is the
        // fifth member but tag 6.
        return std::tuple{
            field<Kind::Int32, &R::protocol>(1, "protocol"),
            field<Kind::Int32, &R::server_count>(2, "server_count"),
            field<Kind::Bool, &R::is_dedicated>(3, "is_dedicated"),
            field<Kind::Bool, &R::is_hltv>(4, "is_hltv"),
            field<Kind::Int32, &R::c_os>(6, "c_os"),
            field<Kind::Int32, &R::max_clients>(10, "max_clients"),
            field<Kind::Int32, &R::max_classes>(11, "max_classes"),
            field<Kind::Int32, &R::player_slot>(12, "player_slot"),
            field<Kind::Float, &R::tick_interval>(13, "tick_interval"),
            field<Kind::String, &R::game_dir>(14, "game_dir"),
            field<Kind::String, &R::map_name>(15, "map_name"),
            field<Kind::String, &R::sky_name>(16, "sky_name"),
            field<Kind::String, &R::host_name>(17, "host_name"),
            field<Kind::String, &R::addon_name>(18, "addon_name"),
            field<Kind::Message, &R::game_session_config>(19, "game_session_config"),
            field<Kind::Bytes, &R::game_session_manifest>(20, "game_session_manifest"),
        };
    }
    bool operator==(const CSvcMsgServerInfo&) const = default;
};

// Top-level record, instantiated in records.cpp. Every member is a scalar except
// expected_long_tick_reason, which is a string.
struct CNetMsgTick {
    std::optional<std::int32_t> tick;
    std::optional<std::int32_t> host_computationtime;
    std::optional<std::int32_t> host_computationtime_std_deviation;
    std::optional<std::int32_t> legacy_host_loss;
    std::optional<std::int32_t> host_unfiltered_frametime;
    std::optional<std::int32_t> hltv_replay_flags;
    std::optional<std::int32_t> expected_long_tick;
    // The only string in this record. Kind::String fills a std::string, so it is owned rather than
    // borrowed.
    std::optional<std::string> expected_long_tick_reason;
    std::optional<std::int32_t> host_frame_dropped_pct_x10;
    std::optional<std::int32_t> host_frame_irregular_arrival_pct_x10;

    static constexpr std::string_view record_name = "CNetMsgTick";
    static constexpr auto field_table() {
        using R = CNetMsgTick;
        // Tags 2, 3 and 6 have no entry in this table.
        return std::tuple{
            field<Kind::Int32, &R::tick>(1, "tick"),
            field<Kind::Int32, &R::host_computationtime>(4, "host_computationtime"),
            field<Kind::Int32, &R::host_computationtime_std_deviation>(
                5, "host_computationtime_std_deviation"),
            field<Kind::Int32, &R::legacy_host_loss>(7, "legacy_host_loss"),
            field<Kind::Int32, &R::host_unfiltered_frametime>(8, "host_unfiltered_frametime"),
            field<Kind::Int32, &R::hltv_replay_flags>(9, "hltv_replay_flags"),
            field<Kind::Int32, &R::expected_long_tick>(10, "expected_long_tick"),
            field<Kind::String, &R::expected_long_tick_reason>(11, "expected_long_tick_reason"),
            field<Kind::Int32, &R::host_frame_dropped_pct_x10>(12, "host_frame_dropped_pct_x10"),
            field<Kind::Int32, &R::host_frame_irregular_arrival_pct_x10>(
                13, "host_frame_irregular_arrival_pct_x10"),
        };
    }
    bool operator==(const CNetMsgTick&) const = default;
};

// ---- voice ------------------------------------------------------------------------------

struct CMsgVoiceAudio {
    // Reached through CSvcMsgVoiceData::audio. Its voice_data member is a ByteView, so a decoded
    // CSvcMsgVoiceData is tied to its input buffer for as long as audio->voice_data is used.
    std::optional<std::int32_t> format;
    std::optional<ByteView> voice_data;  // borrowed from the message payload; never read
    std::optional<std::int32_t> sequence_bytes;
    std::optional<std::int32_t> section_number;
    std::optional<std::int32_t> sample_rate;
    std::optional<std::int32_t> uncompressed_sample_offset;
    std::optional<std::int32_t> num_packets;
    // Repeated Int32, tag 8. Its count is not checked against num_packets (tag 7) anywhere in this
    // header.
    std::vector<std::int32_t> packet_offsets;
    // Float, tag 9, the only floating-point field in the record.
    std::optional<float> voice_level;

    static constexpr std::string_view record_name = "CMsgVoiceAudio";
    static constexpr auto field_table() {
        using R = CMsgVoiceAudio;
        return std::tuple{
            field<Kind::Int32, &R::format>(1, "format"),
            field<Kind::BytesView, &R::voice_data>(2, "voice_data"),
            field<Kind::Int32, &R::sequence_bytes>(3, "sequence_bytes"),
            field<Kind::Int32, &R::section_number>(4, "section_number"),
            field<Kind::Int32, &R::sample_rate>(5, "sample_rate"),
            field<Kind::Int32, &R::uncompressed_sample_offset>(6, "uncompressed_sample_offset"),
            field<Kind::Int32, &R::num_packets>(7, "num_packets"),
            field<Kind::Int32, &R::packet_offsets>(8, "packet_offsets"),
            field<Kind::Float, &R::voice_level>(9, "voice_level"),
        };
    }
    bool operator==(const CMsgVoiceAudio&) const = default;
};

// Top-level record, instantiated in records.cpp. It wraps the audio block and adds fields about
// the sender.
struct CSvcMsgVoiceData {
    std::optional<CMsgVoiceAudio> audio;
    std::optional<std::int32_t> client_deprecated;
    std::optional<bool> proximity;
    // Declared with Kind::Fixed64, unlike CPlayerInfo::steamid, which uses UInt64. The two kinds
    // are encoded differently on the wire (eight fixed bytes versus a varint), so switching this
    // entry to UInt64 would misread the field.
    std::optional<std::uint64_t> xuid;
    std::optional<std::int32_t> audible_mask;
    std::optional<std::int32_t> tick;
    std::optional<std::int32_t> passthrough;
    std::optional<std::int32_t> entity;

    static constexpr std::string_view record_name = "CSvcMsgVoiceData";
    static constexpr auto field_table() {
        using R = CSvcMsgVoiceData;
        return std::tuple{
            field<Kind::Message, &R::audio>(1, "audio"),
            field<Kind::Int32, &R::client_deprecated>(2, "client_deprecated"),
            field<Kind::Bool, &R::proximity>(3, "proximity"),
            field<Kind::Fixed64, &R::xuid>(4, "xuid"),
            field<Kind::Int32, &R::audible_mask>(5, "audible_mask"),
            field<Kind::Int32, &R::tick>(6, "tick"),
            field<Kind::Int32, &R::passthrough>(7, "passthrough"),
            field<Kind::Int32, &R::entity>(8, "entity"),
        };
    }
    bool operator==(const CSvcMsgVoiceData&) const = default;
};

// ---- serializers ------------------------------------------------------------------------

struct CDemoSendTables {
    std::optional<Bytes> data;  // a varint length, then a CSvcMsgFlattenedSerializer

    static constexpr std::string_view record_name = "CDemoSendTables";
    // Only the raw bytes are kept. Before calling decode<CSvcMsgFlattenedSerializer>, the caller
    // must step past the leading varint. For example, a prefix of 0x96 0x01 encodes 22 + 1*128 =
    // 150, so the serializer message is the 150 bytes that follow.
    static constexpr auto field_table() {
        return std::tuple{
            field<Kind::Bytes, &CDemoSendTables::data>(1, "data"),
        };
    }
    // Compares the raw bytes, length prefix included.
    bool operator==(const CDemoSendTables&) const = default;
};

// Holds three top-level lists: serializers, symbols and fields. Members ending in _sym, together
// with fields_index, hold plain integers; any lookup from them into symbols or fields belongs to
// the code that reads this record, not to the decoding.
struct CSvcMsgFlattenedSerializer {
    // Element type of serializers, tag 1. It carries two integers and a repeated integer list.
    struct ProtoFlattenedSerializerT {
        std::optional<std::int32_t> serializer_name_sym;
        std::optional<std::int32_t> serializer_version;
        // Repeated Int32 (tag 3). It is a vector because the member is one, while the Kind is the
        // same as for the two singular fields above.
        std::vector<std::int32_t> fields_index;

        static constexpr std::string_view record_name = "ProtoFlattenedSerializerT";
        static constexpr auto field_table() {
            using R = ProtoFlattenedSerializerT;
            return std::tuple{
                field<Kind::Int32, &R::serializer_name_sym>(1, "serializer_name_sym"),
                field<Kind::Int32, &R::serializer_version>(2, "serializer_version"),
                field<Kind::Int32, &R::fields_index>(3, "fields_index"),
            };
        }
        bool operator==(const ProtoFlattenedSerializerT&) const = default;
    };

    // Element type of fields, tag 3. It nests PolymorphicFieldT a further level down.
    struct ProtoFlattenedSerializerFieldT {
        // Nested two levels deep, but its errors still show only the inner name,
        // PolymorphicFieldT.
        struct PolymorphicFieldT {
            std::optional<std::int32_t> polymorphic_field_serializer_name_sym;
            std::optional<std::int32_t> polymorphic_field_serializer_version;

            static constexpr std::string_view record_name = "PolymorphicFieldT";
            static constexpr auto field_table() {
                using R = PolymorphicFieldT;
                return std::tuple{
                    field<Kind::Int32, &R::polymorphic_field_serializer_name_sym>(
                        1, "polymorphic_field_serializer_name_sym"),
                    field<Kind::Int32, &R::polymorphic_field_serializer_version>(
                        2, "polymorphic_field_serializer_version"),
                };
            }
            bool operator==(const PolymorphicFieldT&) const = default;
        };

        std::optional<std::int32_t> var_type_sym;
        std::optional<std::int32_t> var_name_sym;
        std::optional<std::int32_t> bit_count;
        // low_value and high_value are the only Float members of the field record; every other
        // scalar here is Int32.
        std::optional<float> low_value;
        std::optional<float> high_value;
        std::optional<std::int32_t> encode_flags;
        std::optional<std::int32_t> field_serializer_name_sym;
        std::optional<std::int32_t> field_serializer_version;
        std::optional<std::int32_t> send_node_sym;
        std::optional<std::int32_t> var_encoder_sym;
        // Repeated nested record, tag 11, the only Message entry in this table.
        std::vector<PolymorphicFieldT> polymorphic_types;
        std::optional<std::int32_t> var_serializer_sym;

        static constexpr std::string_view record_name = "ProtoFlattenedSerializerFieldT";
        static constexpr auto field_table() {
            using R = ProtoFlattenedSerializerFieldT;
            return std::tuple{
                field<Kind::Int32, &R::var_type_sym>(1, "var_type_sym"),
                field<Kind::Int32, &R::var_name_sym>(2, "var_name_sym"),
                field<Kind::Int32, &R::bit_count>(3, "bit_count"),
                field<Kind::Float, &R::low_value>(4, "low_value"),
                field<Kind::Float, &R::high_value>(5, "high_value"),
                field<Kind::Int32, &R::encode_flags>(6, "encode_flags"),
                field<Kind::Int32, &R::field_serializer_name_sym>(7, "field_serializer_name_sym"),
                field<Kind::Int32, &R::field_serializer_version>(8, "field_serializer_version"),
                field<Kind::Int32, &R::send_node_sym>(9, "send_node_sym"),
                field<Kind::Int32, &R::var_encoder_sym>(10, "var_encoder_sym"),
                field<Kind::Message, &R::polymorphic_types>(11, "polymorphic_types"),
                field<Kind::Int32, &R::var_serializer_sym>(12, "var_serializer_sym"),
            };
        }
        bool operator==(const ProtoFlattenedSerializerFieldT&) const = default;
    };

    std::vector<ProtoFlattenedSerializerT> serializers;
    // A repeated string. Each occurrence of tag 2 becomes one owned std::string element, and the
    // same Kind::String is used for singular strings elsewhere.
    std::vector<std::string> symbols;
    std::vector<ProtoFlattenedSerializerFieldT> fields;

    static constexpr std::string_view record_name = "CSvcMsgFlattenedSerializer";
    static constexpr auto field_table() {
        using R = CSvcMsgFlattenedSerializer;
        // Tags 1 to 3 map onto the three lists in member order.
        return std::tuple{
            field<Kind::Message, &R::serializers>(1, "serializers"),
            field<Kind::String, &R::symbols>(2, "symbols"),
            field<Kind::Message, &R::fields>(3, "fields"),
        };
    }
    bool operator==(const CSvcMsgFlattenedSerializer&) const = default;
};

using ProtoFlattenedSerializerT = CSvcMsgFlattenedSerializer::ProtoFlattenedSerializerT;
using ProtoFlattenedSerializerFieldT = CSvcMsgFlattenedSerializer::ProtoFlattenedSerializerFieldT;

// ---- classes and entities ---------------------------------------------------------------

struct CDemoClassInfo {
    // One class entry. class_id is a plain Int32; nothing in this header checks it for uniqueness
    // across the classes list.
    struct ClassT {
        std::optional<std::int32_t> class_id;
        std::optional<std::string> network_name;
        std::optional<std::string> table_name;

        static constexpr std::string_view record_name = "ClassT";
        static constexpr auto field_table() {
            return std::tuple{
                field<Kind::Int32, &ClassT::class_id>(1, "class_id"),
                field<Kind::String, &ClassT::network_name>(2, "network_name"),
                field<Kind::String, &ClassT::table_name>(3, "table_name"),
            };
        }
        bool operator==(const ClassT&) const = default;
    };

    // Every class in the message, in a vector; an input without tag 1 leaves it empty.
    std::vector<ClassT> classes;

    static constexpr std::string_view record_name = "CDemoClassInfo";
    static constexpr auto field_table() {
        return std::tuple{
            field<Kind::Message, &CDemoClassInfo::classes>(1, "classes"),
        };
    }
    bool operator==(const CDemoClassInfo&) const = default;
};

// Top-level record, instantiated in records.cpp. Three small nested records hang off it, and
// several large payloads are kept as owned bytes.
struct CSvcMsgPacketEntities {
    // Element type of alternate_baselines (tag 15), a pair of Int32 values.
    struct AlternateBaselineT {
        std::optional<std::int32_t> entity_index;
        std::optional<std::int32_t> baseline_index;

        static constexpr std::string_view record_name = "AlternateBaselineT";
        static constexpr auto field_table() {
            return std::tuple{
                field<Kind::Int32, &AlternateBaselineT::entity_index>(1, "entity_index"),
                field<Kind::Int32, &AlternateBaselineT::baseline_index>(2, "baseline_index"),
            };
        }
        bool operator==(const AlternateBaselineT&) const = default;
    };

    // Held as a single optional (tag 19): a count plus owned raw bytes.
    struct NonTransmittedEntitiesT {
        std::optional<std::int32_t> header_count;
        std::optional<Bytes> data;

        static constexpr std::string_view record_name = "NonTransmittedEntitiesT";
        static constexpr auto field_table() {
            return std::tuple{
                field<Kind::Int32, &NonTransmittedEntitiesT::header_count>(1, "header_count"),
                field<Kind::Bytes, &NonTransmittedEntitiesT::data>(2, "data"),
            };
        }
        bool operator==(const NonTransmittedEntitiesT&) const = default;
    };

    // Held as a single optional (tag 23), with the same count-plus-bytes shape as
    // NonTransmittedEntitiesT.
    struct OutofpvsEntityUpdatesT {
        std::optional<std::int32_t> count;
        std::optional<Bytes> data;

        static constexpr std::string_view record_name = "OutofpvsEntityUpdatesT";
        static constexpr auto field_table() {
            return std::tuple{
                field<Kind::Int32, &OutofpvsEntityUpdatesT::count>(1, "count"),
                field<Kind::Bytes, &OutofpvsEntityUpdatesT::data>(2, "data"),
            };
        }
        bool operator==(const OutofpvsEntityUpdatesT&) const = default;
    };

    std::optional<std::int32_t> max_entries;
    std::optional<std::int32_t> updated_entries;
    std::optional<bool> legacy_is_delta;
    std::optional<bool> update_baseline;
    std::optional<std::int32_t> baseline;
    std::optional<std::int32_t> delta_from;
    // Owned Bytes, unlike CDemoPacket::data. Entity payloads remain valid after the input buffer
    // is released.
    std::optional<Bytes> entity_data;
    std::optional<bool> pending_full_frame;
    std::optional<std::int32_t> active_spawngroup_handle;
    std::optional<std::int32_t> max_spawngroup_creationsequence;
    std::optional<std::int32_t> last_cmd_number_executed;
    std::optional<std::int32_t> server_tick;
    std::optional<Bytes> serialized_entities;
    std::vector<AlternateBaselineT> alternate_baselines;
    std::optional<std::int32_t> has_pvs_vis_bits_deprecated;
    // SInt32 rather than Int32: the value is zigzag-encoded, so -1 travels as 1 and 1 as 2.
    // Reading it as Int32 would yield 1 for -1 and 2 for 1.
    std::optional<std::int32_t> last_cmd_number_recv_delta;
    std::optional<NonTransmittedEntitiesT> non_transmitted_entities;
    std::optional<std::int32_t> cq_starved_command_ticks;
    std::optional<std::int32_t> cq_discarded_command_ticks;
    // Repeated and zigzag-encoded like last_cmd_number_recv_delta, so each element needs SInt32
    // for its sign to survive.
    std::vector<std::int32_t> cmd_recv_status;
    std::optional<OutofpvsEntityUpdatesT> outofpvs_entity_updates;
    // Tag 999, far from the rest of the numbering. It is stored as owned bytes like the other
    // payloads.
    std::optional<Bytes> dev_padding;

    static constexpr std::string_view record_name = "CSvcMsgPacketEntities";
    static constexpr auto field_table() {
        using R = CSvcMsgPacketEntities;
        // Tags 14 and 18 have no entry, and dev_padding sits alone at 999. The numbers in the
        // entries, not member order, decide which tag fills which member.
        return std::tuple{
            field<Kind::Int32, &R::max_entries>(1, "max_entries"),
            field<Kind::Int32, &R::updated_entries>(2, "updated_entries"),
            field<Kind::Bool, &R::legacy_is_delta>(3, "legacy_is_delta"),
            field<Kind::Bool, &R::update_baseline>(4, "update_baseline"),
            field<Kind::Int32, &R::baseline>(5, "baseline"),
            field<Kind::Int32, &R::delta_from>(6, "delta_from"),
            field<Kind::Bytes, &R::entity_data>(7, "entity_data"),
            field<Kind::Bool, &R::pending_full_frame>(8, "pending_full_frame"),
            field<Kind::Int32, &R::active_spawngroup_handle>(9, "active_spawngroup_handle"),
            field<Kind::Int32, &R::max_spawngroup_creationsequence>(
                10, "max_spawngroup_creationsequence"),
            field<Kind::Int32, &R::last_cmd_number_executed>(11, "last_cmd_number_executed"),
            field<Kind::Int32, &R::server_tick>(12, "server_tick"),
            field<Kind::Bytes, &R::serialized_entities>(13, "serialized_entities"),
            field<Kind::Message, &R::alternate_baselines>(15, "alternate_baselines"),
            field<Kind::Int32, &R::has_pvs_vis_bits_deprecated>(16, "has_pvs_vis_bits_deprecated"),
            field<Kind::SInt32, &R::last_cmd_number_recv_delta>(17, "last_cmd_number_recv_delta"),
            field<Kind::Message, &R::non_transmitted_entities>(19, "non_transmitted_entities"),
            field<Kind::Int32, &R::cq_starved_command_ticks>(20, "cq_starved_command_ticks"),
            field<Kind::Int32, &R::cq_discarded_command_ticks>(21, "cq_discarded_command_ticks"),
            field<Kind::SInt32, &R::cmd_recv_status>(22, "cmd_recv_status"),
            field<Kind::Message, &R::outofpvs_entity_updates>(23, "outofpvs_entity_updates"),
            field<Kind::Bytes, &R::dev_padding>(999, "dev_padding"),
        };
    }
    bool operator==(const CSvcMsgPacketEntities&) const = default;
};

// ---- game events ------------------------------------------------------------------------

struct CSvcMsgGameEventList {
    // Shares the record name KeyT with CSvcMsgGameEvent::KeyT, so an error context naming KeyT
    // does not say which of the two failed.
    struct KeyT {
        // A plain Int32; this header does not check its value against the val_ members of
        // CSvcMsgGameEvent::KeyT.
        std::optional<std::int32_t> type;
        std::optional<std::string> name;

        static constexpr std::string_view record_name = "KeyT";
        static constexpr auto field_table() {
            // Only the display name of entry 1 is written "r#type". The member is still reached as
            // type, so renaming the string changes error text and nothing else.
            return std::tuple{
                field<Kind::Int32, &KeyT::type>(1, "r#type"),
                field<Kind::String, &KeyT::name>(2, "name"),
            };
        }
        bool operator==(const KeyT&) const = default;
    };

    // One event descriptor: an id, a name and its key list, tags 1 to 3.
    struct DescriptorT {
        std::optional<std::int32_t> eventid;
        std::optional<std::string> name;
        std::vector<KeyT> keys;

        static constexpr std::string_view record_name = "DescriptorT";
        static constexpr auto field_table() {
            return std::tuple{
                field<Kind::Int32, &DescriptorT::eventid>(1, "eventid"),
                field<Kind::String, &DescriptorT::name>(2, "name"),
                field<Kind::Message, &DescriptorT::keys>(3, "keys"),
            };
        }
        bool operator==(const DescriptorT&) const = default;
    };

    // The full descriptor list; an input without tag 1 leaves it empty.
    std::vector<DescriptorT> descriptors;

    static constexpr std::string_view record_name = "CSvcMsgGameEventList";
    static constexpr auto field_table() {
        return std::tuple{
            field<Kind::Message, &CSvcMsgGameEventList::descriptors>(1, "descriptors"),
        };
    }
    bool operator==(const CSvcMsgGameEventList&) const = default;
};

// Refers to its descriptor only by eventid and event_name. Matching it against
// CSvcMsgGameEventList::DescriptorT is left to the code that reads both records.
struct CSvcMsgGameEvent {
    struct KeyT {
        // Has several value members, val_string through val_uint64. Nothing in the struct ties
        // type to which of them is set, so a decoded key may carry none, one or more values.
        std::optional<std::int32_t> type;
        std::optional<std::string> val_string;
        std::optional<float> val_float;
        std::optional<std::int32_t> val_long;
        // val_short and val_byte are both stored as std::int32_t with Kind::Int32; no narrower
        // range is enforced by this table.
        std::optional<std::int32_t> val_short;
        std::optional<std::int32_t> val_byte;
        std::optional<bool> val_bool;
        // UInt64 with a std::uint64_t member, the same pairing as CPlayerInfo::steamid.
        std::optional<std::uint64_t> val_uint64;

        static constexpr std::string_view record_name = "KeyT";
        static constexpr auto field_table() {
            return std::tuple{
                field<Kind::Int32, &KeyT::type>(1, "r#type"),
                field<Kind::String, &KeyT::val_string>(2, "val_string"),
                field<Kind::Float, &KeyT::val_float>(3, "val_float"),
                field<Kind::Int32, &KeyT::val_long>(4, "val_long"),
                field<Kind::Int32, &KeyT::val_short>(5, "val_short"),
                field<Kind::Int32, &KeyT::val_byte>(6, "val_byte"),
                field<Kind::Bool, &KeyT::val_bool>(7, "val_bool"),
                field<Kind::UInt64, &KeyT::val_uint64>(8, "val_uint64"),
            };
        }
        bool operator==(const KeyT&) const = default;
    };

    std::optional<std::string> event_name;
    std::optional<std::int32_t> eventid;
    std::vector<KeyT> keys;

    static constexpr std::string_view record_name = "CSvcMsgGameEvent";
    static constexpr auto field_table() {
        return std::tuple{
            field<Kind::String, &CSvcMsgGameEvent::event_name>(1, "event_name"),
            field<Kind::Int32, &CSvcMsgGameEvent::eventid>(2, "eventid"),
            field<Kind::Message, &CSvcMsgGameEvent::keys>(3, "keys"),
        };
    }
    // Compares keys in vector order, so two events with the same keys in a different order are
    // unequal.
    bool operator==(const CSvcMsgGameEvent&) const = default;
};

// The records decoded at top level are instantiated once, in records.cpp.
extern template std::expected<CDemoFileInfo, DecodeError> decode<CDemoFileInfo>(
    std::span<const std::uint8_t>);
// Each extern declaration stops every includer from instantiating that decode<R>, so the explicit
// instantiation in records.cpp is its one definition. A decode<R> for any record not listed here
// is instantiated implicitly wherever it is called.
extern template std::expected<CDemoPacket, DecodeError> decode<CDemoPacket>(
    std::span<const std::uint8_t>);
extern template std::expected<CDemoFullPacket, DecodeError> decode<CDemoFullPacket>(
    std::span<const std::uint8_t>);
extern template std::expected<CDemoStringTables, DecodeError> decode<CDemoStringTables>(
    std::span<const std::uint8_t>);
extern template std::expected<CSvcMsgCreateStringTable, DecodeError>
    decode<CSvcMsgCreateStringTable>(std::span<const std::uint8_t>);
extern template std::expected<CSvcMsgUpdateStringTable, DecodeError>
    decode<CSvcMsgUpdateStringTable>(std::span<const std::uint8_t>);
extern template std::expected<CSvcMsgServerInfo, DecodeError> decode<CSvcMsgServerInfo>(
    std::span<const std::uint8_t>);
extern template std::expected<CNetMsgTick, DecodeError> decode<CNetMsgTick>(
    std::span<const std::uint8_t>);
extern template std::expected<CSvcMsgVoiceData, DecodeError> decode<CSvcMsgVoiceData>(
    std::span<const std::uint8_t>);
extern template std::expected<CDemoSendTables, DecodeError> decode<CDemoSendTables>(
    std::span<const std::uint8_t>);
// Listed separately from CDemoSendTables because callers decode it again from the bytes inside
// CDemoSendTables::data.
extern template std::expected<CSvcMsgFlattenedSerializer, DecodeError>
    decode<CSvcMsgFlattenedSerializer>(std::span<const std::uint8_t>);
extern template std::expected<CDemoClassInfo, DecodeError> decode<CDemoClassInfo>(
    std::span<const std::uint8_t>);
extern template std::expected<CSvcMsgPacketEntities, DecodeError> decode<CSvcMsgPacketEntities>(
    std::span<const std::uint8_t>);
extern template std::expected<CSvcMsgGameEventList, DecodeError> decode<CSvcMsgGameEventList>(
    std::span<const std::uint8_t>);
extern template std::expected<CSvcMsgGameEvent, DecodeError> decode<CSvcMsgGameEvent>(
    std::span<const std::uint8_t>);

}  // namespace trevane::proto
