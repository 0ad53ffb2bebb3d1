#pragma once
// The content of a synthetic demo, command by command, and the voice index it must
// give. Deterministic: the same seed gives the same commands on every machine (only
// std::mt19937 and plain arithmetic decide anything).
//
// Shape, after what recordings carry at 64 ticks a second:
//   file header, SendTables (the team's realistic serializers) and ClassInfo (a class
//   for each), signon packets (server info, string tables with an instance baseline
//   per class, the game-event list), SyncTick, then one Packet per tick (most of them
//   Snappy-compressed) holding a net tick, an entity update, voice data from zero to
//   five speakers at a time, and now and then user messages, game events and
//   string-table updates; a FullPacket (the string-table snapshot and a packet that
//   creates every live entity) at tick 1 and then every kFullPacketInterval ticks; Stop
//   and the file information at the end.
//
// Entity streams are real field updates of those classes (synth/entities.hpp): the
// first FullPacket creates a few hundred entities (game rules, ten controllers, ten
// pawns, weapons and props), every tick updates the ten pawns and about as many others with
// a few fields each (coord and quantized positions, angles, health, ammo, flags,
// simulation times), and now and then deletes, creates and lets entities leave. Later
// FullPackets create every live entity again with the values it has, which a straight
// run does not apply. The entity data is about half of a demo's bytes; the model
// counts what a reader must see (EntityModel::counts, EntityModel::live).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/serializer_writer.hpp"
#include "synth/entities.hpp"

namespace plova::synth {

// Where the model's commands go. `payload` is the record as the reader must see it;
// `compressed` asks for the frame to carry it as one raw Snappy block.
class CommandSink {
public:
    virtual ~CommandSink() = default;
    virtual void command(std::uint32_t kind, std::uint32_t tick,
                         std::span<const std::uint8_t> payload, bool compressed) = 0;
};

// What the voice indexer must report for the demo.
struct VoiceExpectation {
    std::uint64_t voice = 0;
    std::uint64_t malformed = 0;
    std::uint64_t unresolved = 0;
    std::optional<std::uint32_t> first;
    std::optional<std::uint32_t> last;
    std::map<std::int32_t, std::vector<std::uint32_t>> pulses;

    void packet(std::uint32_t tick);
    void pulse(std::int32_t slot, std::uint32_t tick);
    // The lines the indexer prints, "voice index ready" first, each ended by "\n".
    std::string summary() const;
};

inline constexpr std::uint32_t kFullPacketInterval = 3840;  // one minute at 64 ticks a second

// Command kinds the model writes (the reader's numbering).
namespace kind {
inline constexpr std::uint32_t kStop = 0;
inline constexpr std::uint32_t kFileHeader = 1;
inline constexpr std::uint32_t kFileInfo = 2;
inline constexpr std::uint32_t kSyncTick = 3;
inline constexpr std::uint32_t kSendTables = 4;
inline constexpr std::uint32_t kClassInfo = 5;
inline constexpr std::uint32_t kPacket = 7;
inline constexpr std::uint32_t kSignonPacket = 8;
inline constexpr std::uint32_t kFullPacket = 13;
}  // namespace kind

class DemoModel {
public:
    explicit DemoModel(std::uint32_t seed);

    // Everything up to and including SyncTick, all at tick 0.
    void prologue(CommandSink& sink);
    // The commands of one tick; ticks are 1, 2, ... in order.
    void tick(std::uint32_t tick, CommandSink& sink);
    // Stop at the last tick. The file information is separate so that the caller can
    // point the header at it.
    void stop(std::uint32_t last_tick, CommandSink& sink);
    Bytes file_info(std::uint32_t last_tick) const;

    const VoiceExpectation& expected() const { return expected_; }
    // The entities written so far, and what a reader must make of them.
    const EntityModel& entities() const { return entities_; }

private:
    struct Table {
        std::string name;
        std::vector<std::pair<std::string, Bytes>> rows;
        bool compressed_stream = false;
    };
    struct EventKey {
        std::int32_t type;
        std::string name;
    };
    struct EventDescriptor {
        std::int32_t id;
        std::string name;
        std::vector<EventKey> keys;
    };

    std::uint32_t below(std::uint32_t n) { return rng_() % n; }
    Bytes random_bytes(std::size_t n);
    Bytes packet_entities(std::uint32_t tick, const EntityModel::Stream& stream, bool full);
    Bytes net_tick(std::uint32_t tick);
    Bytes voice_record(std::int32_t slot, std::uint32_t tick, bool by_entity);
    void voice(std::uint32_t tick, std::vector<std::pair<std::uint32_t, Bytes>>& messages);
    Bytes game_event();
    Bytes game_event_list() const;
    Bytes create_string_table(const Table& table);
    Bytes update_string_table(std::uint32_t table_id);
    Bytes string_tables_snapshot() const;
    Bytes full_packet(std::uint32_t tick);

    std::mt19937 rng_;
    testing::SerializerWriter serializers_;
    EntityModel entities_;
    VoiceExpectation expected_;
    std::vector<Table> tables_;
    std::vector<EventDescriptor> events_;
    std::vector<int> talking_;  // per player slot: ticks of speech left
    std::int32_t class_count_ = 0;
};

// Frames commands into a demo file: the 16-byte header (signature, a zero
// file-information offset), then each command as raw kind, tick, size and payload,
// compressed with libsnappy where asked.
class DemoEncoder final : public CommandSink {
public:
    using Output = std::function<void(std::span<const std::uint8_t>)>;
    explicit DemoEncoder(Output out);
    void command(std::uint32_t kind, std::uint32_t tick, std::span<const std::uint8_t> payload,
                 bool compressed) override;
    // Bytes written so far.
    std::uint64_t offset() const { return offset_; }

private:
    void write(std::span<const std::uint8_t> bytes);
    void varint(std::uint32_t v);

    Output out_;
    std::uint64_t offset_ = 0;
    std::string block_;
};

// Writes a whole demo through `encoder`: the prologue, ticks 1, 2, ... while
// `more(ticks written, bytes written)` says so, Stop and the file information. Returns
// the file-information command's offset, which belongs in bytes 8 to 11 of the header.
std::uint32_t write_demo(DemoModel& model, DemoEncoder& encoder,
                         const std::function<bool(std::uint32_t, std::uint64_t)>& more);

// A whole demo in memory, header included.
Bytes demo_bytes(std::uint32_t seed, std::uint32_t ticks);
// The same from a given model, which keeps what it wrote.
Bytes demo_bytes(DemoModel& model, std::uint32_t ticks);

}  // namespace plova::synth
