#pragma once
// The entities of a synthetic demo: the class layouts read back from the SendTables
// the model writes, an instance baseline per class, and the entity streams of the
// PacketEntities messages, as real field paths and values.
//
// Layouts follow the serializer rules a reader applies (nested tables and pointers,
// fixed and variable arrays, the game-rules override); each class is flattened into
// its leaves, the paths that carry one value each, in path order. Array counts and
// pointer flags are set by the baseline and never changed. A leaf is written only
// where its decoder can be inverted exactly; those that cannot (byte blocks, normal
// vectors, quantized floats with flag bits) are never written at all.
//
// Deterministic for a seed (its own generator, so that the rest of the demo does not
// depend on how many entities there are).

#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "entity/field/value.hpp"
#include "support/bit_writer.hpp"
#include "support/field_path_writer.hpp"

namespace plova::synth {

using Bytes = std::vector<std::uint8_t>;

// What a reader that applies only the first FullPacket (as a straight run does) sees.
struct EntityCounts {
    std::uint64_t created = 0;
    std::uint64_t updated = 0;
    std::uint64_t deleted = 0;
    std::uint64_t left = 0;
    std::uint64_t values = 0;  // field values of those entries, baselines not counted
    // Entity data written, every FullPacket's included.
    std::uint64_t data_bytes = 0;
};

struct ExpectedEntity {
    std::int32_t index = 0;
    std::string class_name;
    std::uint32_t serial = 0;
    // Path -> value, baseline values included.
    std::map<std::vector<std::uint16_t>, trevane::FieldValue> values;
};

class EntityModel {
public:
    // `flattened`: the CSvcMsgFlattenedSerializer of the SendTables; one class per
    // serializer, class id = its position.
    EntityModel(std::span<const std::uint8_t> flattened, std::uint32_t seed);

    std::uint32_t class_count() const { return static_cast<std::uint32_t>(classes_.size()); }
    // The "instancebaseline" rows: class id as text, the baseline's field update.
    std::vector<std::pair<std::string, Bytes>> baselines();

    struct Stream {
        std::int32_t entries = 0;
        Bytes data;
    };
    // The entries of one tick: updates, creations, leaves and deletions.
    Stream tick(std::uint32_t tick);
    // Every live entity created with the values it has (the first call spawns the
    // starting population). `applied`: whether a straight run reads it (counted).
    Stream full(std::uint32_t tick, bool applied);

    const EntityCounts& counts() const { return counts_; }
    // Every live entity, in index order.
    std::vector<ExpectedEntity> live() const;

private:
    // How one value is written: the decoders that have an exact inverse.
    enum class Enc : std::uint8_t {
        Skip,
        Bool,
        Str,
        S8,
        S16,
        S32,
        U8,
        U16,
        U32,
        U64,
        Fixed64,
        F32,
        Coord,
        Simtime,
        Quant,  // no flag bits
        Vec,
        QAngleCoord,
        QAnglePlain,
        QAngleBits,
        QAnglePitchYaw,
        QAnglePrecise,
        PolyPtr,
    };
    struct Codec {
        Enc enc = Enc::Skip;
        Enc component = Enc::Skip;  // of Vec
        std::uint8_t dims = 0;
        std::uint8_t bits = 0;
        float low = 0.0f;
        float high = 0.0f;
    };
    using Val = std::array<std::uint32_t, 4>;
    struct Leaf {
        testing::PathComponents path;
        Codec codec;
        bool structural = false;  // an array count or a pointer flag
        bool hot = false;
        std::uint32_t fixed = 0;  // the value of a structural leaf
    };
    struct ClassLayout {
        std::string name;
        std::vector<Leaf> leaves;
        std::vector<std::uint32_t> hot;     // leaf numbers
        std::vector<std::uint32_t> others;  // non-structural, not hot
        std::vector<Val> baseline;
    };
    enum class Role : std::uint8_t { Rules, Controller, Pawn, Churn };
    struct Live {
        Role role = Role::Churn;
        std::uint32_t class_id = 0;
        std::uint32_t serial = 0;
        std::vector<Val> values;
        std::vector<bool> dirty;  // written since creation
    };

    std::uint32_t below(std::uint32_t n) { return rng_() % n; }
    void build_layouts(std::span<const std::uint8_t> flattened);
    Val initial(const Leaf& leaf, std::uint32_t tick);
    Val changed(const Leaf& leaf, const Val& v, std::uint32_t tick);
    void write_value(testing::BitWriter& w, const Codec& c, const Val& v) const;
    trevane::FieldValue expected(const Codec& c, const Val& v) const;
    // The path operations from leaf `from` (-1: the start of an update) to leaf `to`,
    // worked out once per pair by the team's path encoder.
    void write_step(testing::BitWriter& w, std::uint32_t class_id, std::int64_t from,
                    std::uint32_t to);
    void write_update(testing::BitWriter& w, std::uint32_t class_id,
                      const std::vector<std::uint32_t>& leaves, const std::vector<Val>& values);
    std::uint32_t class_id_bits() const;
    void spawn(std::int32_t index, Role role, std::uint32_t class_id, std::uint32_t tick,
               std::vector<std::uint32_t>& written);
    std::vector<std::uint32_t> pick(const ClassLayout& c, std::uint32_t hot_percent,
                                    std::uint32_t extra);
    std::uint32_t churn_class();

    std::mt19937 rng_;
    std::vector<ClassLayout> classes_;
    std::vector<std::string> strings_;
    std::map<std::int32_t, Live> live_;
    struct Step {
        std::vector<std::uint64_t> words;
        std::uint32_t bits = 0;
    };
    // Per class, (from + 1) * leaves + to -> position in steps_ (-1: not worked out yet).
    std::vector<std::vector<std::int32_t>> step_index_;
    std::vector<Step> steps_;
    Step finish_;
    std::uint32_t rules_class_ = 0, controller_class_ = 0, pawn_class_ = 0;
    std::vector<std::uint32_t> churn_classes_;
    std::vector<std::int32_t> dead_pawns_;  // pawn slots waiting to respawn
    bool spawned_ = false;
    EntityCounts counts_;
};

}  // namespace plova::synth
