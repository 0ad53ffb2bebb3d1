/*
 * Generates a seeded random demo of entity traffic together with what a reader should find in it.
 * send_tables describes two classes as serializers written into the file. player_model and
 * prop_model describe the same classes as flat leaf paths with value kinds, and Generator fills
 * those leaves with random values. make_entity_demo writes the signon data with full baselines,
 * then plans creates, updates, leaves and deletes for each tick. It encodes them with
 * EntityStreamWriter and records the expected slot contents, counters and voice timing in
 * EntityDemo, with all randomness drawn from one mt19937.
 */
#include "support/entity_demo.hpp"

#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include "support/demo_writer.hpp"
#include "support/entity_writer.hpp"
#include "support/serializer_writer.hpp"

namespace plova::testing {
namespace {

using Path = std::vector<std::uint16_t>;

// One value encoding per leaf. Generator::value maps each kind to a field_value encoder.
enum class Kind { I16, I32, U8, U16, U32, U64, Bool, F32, Coord3, Str, Simtime, QAngle };

struct Leaf {
    Path path;
    Kind kind;
    // Hot leaves are gathered into ClassModel::hot, which pick() draws from with its hot_percent
    // chance.
    bool hot = false;  // sent in most updates
};

struct ClassModel {
    std::string name;
    std::vector<Leaf> leaves;
    // Indices into leaves of the hot ones, in leaves order.
    std::vector<std::size_t> hot;
};

// CPlayer and CProp; the nested layouts are stored first so that the fields naming
// them find them.
Bytes send_tables() {
    SerializerWriter w;
    const auto cell = w.field({.type = "uint16", .name = "m_cellX"});
    const auto vec = w.field({.type = "float32", .name = "m_vecX", .bit_count = 32});
    const auto body_name = w.field({.type = "CUtlString", .name = "m_name"});
    w.serializer({.name = "CBodyComponentX", .fields = {cell, vec, body_name}});
    const auto id = w.field({.type = "int32", .name = "m_iId"});
    const auto weight = w.field({.type = "float32", .name = "m_flWeight", .bit_count = 32});
    w.serializer({.name = "CItemT", .fields = {id, weight}});
    // Field order here fixes the first path component that player_model uses: m_iHealth is 0, and
    // so on up to m_flSimulationTime at 10.
    const std::vector<std::int32_t> player{
        w.field({.type = "int32", .name = "m_iHealth"}),
        w.field({.type = "bool", .name = "m_bAlive"}),
        w.field({.type = "float32", .name = "m_flSpeed", .bit_count = 32}),
        w.field({.type = "Vector", .name = "m_vecOrigin", .bit_count = 0, .encoder = "coord"}),
        w.field({.type = "CUtlString", .name = "m_szName"}),
        w.field({.type = "uint64", .name = "m_steamID"}),
        w.field({.type = "uint8[4]", .name = "m_ammo"}),
        w.field({.type = "CNetworkUtlVectorBase< uint32 >", .name = "m_list"}),
        w.field({.type = "CUtlVectorEmbeddedNetworkVar< CItemT >",
                 .name = "m_items",
                 .serializer = "CItemT"}),
        w.field({.type = "CBodyComponent", .name = "m_body", .serializer = "CBodyComponentX"}),
        w.field({.type = "float32", .name = "m_flSimulationTime"}),
    };
    w.serializer({.name = "CPlayer", .fields = player});
    // In the same way, CProp's paths 0 to 4 follow this order: U32, F32, QAngle, I16, and U32 for
    // the Color.
    const std::vector<std::int32_t> prop{
        w.field({.type = "uint32", .name = "m_nModel"}),
        w.field({.type = "float32", .name = "m_flScale", .bit_count = 32}),
        w.field({.type = "QAngle", .name = "m_angRotation"}),
        w.field({.type = "int16", .name = "m_nSkin"}),
        w.field({.type = "Color", .name = "m_clrRender"}),
    };
    w.serializer({.name = "CProp", .fields = prop});
    return w.send_tables();
}

ClassModel player_model() {
    ClassModel m{"CPlayer", {}, {}};
    auto add = [&](Path p, Kind k, bool hot = false) {
        m.leaves.push_back({std::move(p), k, hot});
    };
    add({0}, Kind::I32, true);
    add({1}, Kind::Bool);
    add({2}, Kind::F32, true);
    add({3}, Kind::Coord3, true);
    add({4}, Kind::Str);
    add({5}, Kind::U64);
    // The four elements of m_ammo are paths {6,0} to {6,3}.
    for (std::uint16_t e = 0; e < 4; ++e) add({6, e}, Kind::U8);
    // Path {7} itself gets a U32 value, and its eight element paths {7,0} to {7,7} follow.
    add({7}, Kind::U32);
    for (std::uint16_t e = 0; e < 8; ++e) add({7, e}, Kind::U32);
    // Path {8} gets a U32 value, and each of its four elements has the two CItemT fields at
    // {8,e,0} and {8,e,1}.
    add({8}, Kind::U32);
    for (std::uint16_t e = 0; e < 4; ++e) {
        add({8, e, 0}, Kind::I32);
        add({8, e, 1}, Kind::F32);
    }
    // Path {9} gets a Bool, and the three CBodyComponentX fields follow as {9,0} to {9,2}.
    add({9}, Kind::Bool);
    add({9, 0}, Kind::U16);
    add({9, 1}, Kind::F32, true);
    add({9, 2}, Kind::Str);
    add({10}, Kind::Simtime, true);
    // For CPlayer the hot leaves are {0}, {2}, {3}, {9,1} and {10}.
    for (std::size_t i = 0; i < m.leaves.size(); ++i) {
        if (m.leaves[i].hot) m.hot.push_back(i);
    }
    return m;
}

ClassModel prop_model() {
    ClassModel m{"CProp",
                 {{{0}, Kind::U32},
                  {{1}, Kind::F32, true},
                  {{2}, Kind::QAngle, true},
                  {{3}, Kind::I16},
                  {{4}, Kind::U32}},
                 {}};
    for (std::size_t i = 0; i < m.leaves.size(); ++i) {
        if (m.leaves[i].hot) m.hot.push_back(i);
    }
    return m;
}

class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    std::uint32_t next() { return rng_(); }

    // i ranges 0 to 3999 and f counts 1/32 steps, so i = 12 and f = 8 give 12.25 with a random
    // sign. When both are zero the function returns plain 0.0f, so it never yields negative zero.
    float coord_component() {
        const std::uint32_t i = next() % 4000;
        const std::uint32_t f = next() % 32;
        if (i == 0 && f == 0) return 0.0f;
        const float v = static_cast<float>(i) + static_cast<float>(f) / 32.0f;
        return next() % 2 ? -v : v;
    }

    // Returns the encoded value together with its expected decoded value, which writes_for stores.
    EncodedValue value(Kind kind, std::uint32_t tick) {
        namespace v = field_value;
        switch (kind) {
            case Kind::I16:
                return v::signed16(static_cast<std::int16_t>(next()));
            case Kind::I32:
                return v::signed32(static_cast<std::int32_t>(next() % 2000) - 1000);
            case Kind::U8:
                return v::unsigned8(static_cast<std::uint8_t>(next()));
            case Kind::U16:
                return v::unsigned16(static_cast<std::uint16_t>(next()));
            case Kind::U32:
                // About one value in four uses the full 32 bits, and the rest are below 100.
                return v::unsigned32(next() % 4 == 0 ? next() : next() % 100);
            case Kind::U64:
                return v::unsigned64(76561197960265728ull + next());
            case Kind::Bool:
                return v::boolean(next() % 2 == 0);
            case Kind::F32:
                // An integer from -1000000 to 999999 divided by 64, exact in float because its
                // magnitude is below 2^24. Example: 640 gives 10.0.
                return v::float32(
                    static_cast<float>(static_cast<std::int32_t>(next() % 2000000) - 1000000) /
                    64.0f);
            case Kind::Coord3:
                return v::vector_coord({coord_component(), coord_component(), coord_component()});
            case Kind::Str: {
                std::string s(next() % 16, 'a');
                for (char& c : s) c = static_cast<char>('a' + next() % 26);
                return v::string(s);
            }
            case Kind::Simtime:
                // Rises with the tick: tick 5 gives 10 or 11.
                return v::simtime(tick * 2 + next() % 2);
            case Kind::QAngle:
                // Each of the first two components is zero about one time in three, and the third
                // is always zero.
                return v::qangle_coord(next() % 3 ? coord_component() : 0.0f,
                                       next() % 3 ? coord_component() : 0.0f, 0.0f);
        }
        // Reached only when kind holds none of the listed enumerators.
        return v::boolean(false);
    }

    // Distinct leaves of the class in path order: the hot ones with `hot_share`
    // probability each, plus `extra` random others.
    std::vector<std::size_t> pick(const ClassModel& m, std::uint32_t hot_percent,
                                  std::uint32_t extra) {
        // The set drops duplicate picks. The result is then sorted by path, so writes_for emits
        // leaves in path order.
        std::set<std::size_t> chosen;
        for (std::size_t i : m.hot) {
            if (next() % 100 < hot_percent) chosen.insert(i);
        }
        // Extra picks can repeat each other or hit hot leaves already chosen, so fewer than extra
        // may be added.
        for (std::uint32_t k = 0; k < extra; ++k) chosen.insert(next() % m.leaves.size());
        // Forces one hot leaf so that each create and update writes at least one field. This
        // relies on m.hot being non-empty, which holds for both models.
        if (chosen.empty()) chosen.insert(m.hot[next() % m.hot.size()]);
        std::vector<std::size_t> out(chosen.begin(), chosen.end());
        std::sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) {
            return m.leaves[a].path < m.leaves[b].path;
        });
        return out;
    }

private:
    std::mt19937 rng_;
};

std::vector<FieldWrite> writes_for(Generator& g, const ClassModel& m,
                                   const std::vector<std::size_t>& leaves, std::uint32_t tick,
                                   std::map<Path, trevane::FieldValue>& into) {
    std::vector<FieldWrite> out;
    for (std::size_t i : leaves) {
        const Leaf& leaf = m.leaves[i];
        EncodedValue v = g.value(leaf.kind, tick);
        // into keeps the latest expected value for each path. An update overwrites the entity's
        // earlier value there and adds any path not seen before.
        into.insert_or_assign(leaf.path, v.expected);
        out.push_back({PathComponents(leaf.path.begin(), leaf.path.end()), std::move(v)});
    }
    return out;
}

Bytes voice_record(Generator& g, std::int32_t slot, std::uint32_t tick) {
    // Between 40 and 119 random audio bytes.
    Bytes audio(40 + g.next() % 80);
    for (auto& b : audio) b = static_cast<std::uint8_t>(g.next());
    // A nested record with fields 1, 2 (the audio) and 5, then field 8 set to slot + 1 and field 6
    // set to the tick.
    return ProtoWriter()
        .message_field(1,
                       ProtoWriter().int32_field(1, 1).bytes_field(2, audio).int32_field(5, 24000))
        .int32_field(8, slot + 1)
        .int32_field(6, static_cast<std::int32_t>(tick))
        .bytes();
}

// Bit count for the class id passed to create(); ids 0 and 1 fit.
constexpr std::uint32_t kClassBits = 2;  // max_classes 2

}  // namespace

EntityDemo make_entity_demo(const EntityDemoOptions& options) {
    Generator g(options.seed);
    const ClassModel models[2] = {player_model(), prop_model()};
    EntityDemo out;

    // Full baselines for both classes.
    std::map<Path, trevane::FieldValue> baseline_values[2];
    Bytes baselines[2];
    // Every leaf of each class is written once at tick 0. baseline_values keeps the expected
    // values that start each created entity's values.
    for (int c = 0; c < 2; ++c) {
        std::vector<std::size_t> all(models[c].leaves.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        baselines[c] = field_update_bytes(writes_for(g, models[c], all, 0, baseline_values[c]));
    }
    // Tracks the first use of each baseline, so its full leaf count is added to field_values only
    // once.
    bool baseline_used[2] = {false, false};

    DemoWriter demo;
    // Class ids 0 and 1 here match the baseline keys "0" and "1" and the indices into models[].
    demo.command(demo_kind::kSendTables, 0, send_tables());
    demo.command(demo_kind::kClassInfo, 0, class_info_record({{0, "CPlayer"}, {1, "CProp"}}));
    demo.signon_packet(
        0, PacketBuilder()
               .message(40, server_info_record(2))
               .message(44, instance_baseline_table({{"0", baselines[0]}, {"1", baselines[1]}}))
               .bytes());
    demo.sync_tick(0);

    // The index pool is twice the entity target and at least 16, so creates often find a free
    // index. Example: 5 entities give 16.
    const std::uint32_t index_range = std::max<std::uint32_t>(options.entities * 2, 16);
    std::set<std::int32_t> live;
    std::vector<int> talking(8, 0);
    for (std::uint32_t tick = 1; tick <= options.ticks; ++tick) {
        // One action per index, applied in index order.
        enum class Action { Create, Update, Leave, Delete };
        std::map<std::int32_t, Action> plan;
        // Creates happen only while below the target. A picked live index is skipped and repeated
        // picks collapse in the map, so fewer may happen.
        std::uint32_t creates = live.size() < options.entities ? 1 + g.next() % 8 : 0;
        for (std::uint32_t k = 0; k < creates; ++k) {
            const auto i = static_cast<std::int32_t>(g.next() % index_range);
            if (!live.contains(i)) plan[i] = Action::Create;
        }
        if (!live.empty()) {
            const std::vector<std::int32_t> l(live.begin(), live.end());
            for (std::uint32_t k = 0; k < options.updates_per_tick; ++k) {
                // emplace keeps an action already planned, so repeated picks collapse into one
                // update. Delete uses operator[] and overrides an update, while Leave only lands
                // on an index not yet planned.
                plan.emplace(l[g.next() % l.size()], Action::Update);
            }
            if (g.next() % 4 == 0) plan[l[g.next() % l.size()]] = Action::Delete;
            if (g.next() % 8 == 0) plan.emplace(l[g.next() % l.size()], Action::Leave);
        }
        // Now and then a live slot is created again over its entity.
        if (!live.empty() && g.next() % 16 == 0) {
            // Overwrites whatever was planned for the lowest live index, Delete included. The new
            // ExpectedEntity then replaces out.slots at that index.
            plan[*live.begin()] = Action::Create;
        }

        EntityStreamWriter s;
        // std::map iterates in ascending index, which gives the stream its index order.
        for (const auto& [index, action] : plan) {
            switch (action) {
                case Action::Create: {
                    // The class is drawn anew, so a recreated slot may change class.
                    const std::uint32_t c = g.next() % 2;
                    // The serial is below 2^17.
                    const std::uint32_t serial = g.next() % (1u << 17);
                    ExpectedEntity e{index, models[c].name, serial, baseline_values[c]};
                    const auto leaves = g.pick(models[c], 60, g.next() % 4);
                    const auto writes = writes_for(g, models[c], leaves, tick, e.values);
                    s.create(index, c, kClassBits, serial, writes);
                    out.field_values += writes.size();
                    // The first create of each class also counts all of that class's baseline
                    // leaves.
                    if (!baseline_used[c]) {
                        baseline_used[c] = true;
                        out.field_values += models[c].leaves.size();
                    }
                    out.slots[index] = std::move(e);
                    live.insert(index);
                    ++out.created;
                    break;
                }
                case Action::Update: {
                    ExpectedEntity& e = out.slots.at(index);
                    // The class is found by name; any name other than CPlayer's is treated as
                    // CProp.
                    const ClassModel& m = e.class_name == models[0].name ? models[0] : models[1];
                    const auto leaves = g.pick(m, 70, g.next() % 3 == 0 ? 1 : 0);
                    const auto writes = writes_for(g, m, leaves, tick, e.values);
                    s.update(index, writes);
                    out.field_values += writes.size();
                    ++out.updated;
                    break;
                }
                // Leave changes no expectation: the slot stays in live and in out.slots.
                case Action::Leave:
                    s.leave(index);
                    break;
                case Action::Delete:
                    s.remove(index);
                    // A deleted slot stays in out.slots with index -1. Removing it from live lets
                    // a later create reuse the index.
                    out.slots.at(index).index = -1;
                    live.erase(index);
                    ++out.deleted;
                    break;
            }
        }
        const Bytes data = s.bytes();
        out.entity_bytes += data.size();

        PacketBuilder packet;
        packet.message(4, ProtoWriter().int32_field(1, static_cast<std::int32_t>(tick)));
        // The record pairs the writer's entries() with the encoded stream bytes.
        packet.message(55, packet_entities_record(s.entries(), data));
        if (options.voice) {
            for (std::int32_t slot = 0; slot < static_cast<std::int32_t>(talking.size()); ++slot) {
                // An idle slot starts talking with a 1-in-100 chance per tick, for 10 to 69 ticks.
                // Each talking tick sends voice with a 1-in-2 chance.
                if (talking[slot] == 0 && g.next() % 100 == 0) talking[slot] = 10 + g.next() % 60;
                if (talking[slot] == 0) continue;
                --talking[slot];
                if (g.next() % 2 != 0) continue;
                packet.message(47, voice_record(g, slot, tick));
                ++out.voice_packets;
                if (!out.first_voice_tick) out.first_voice_tick = tick;
                out.last_voice_tick = tick;
                auto& list = out.pulses[slot];
                // Records each tick once per slot that sent voice in it.
                if (list.empty() || list.back() != tick) list.push_back(tick);
            }
        }
        demo.packet(tick, packet.bytes());
    }
    // Stop comes at the last tick, then file info with playback ticks equal to options.ticks. Its
    // offset is written into the header.
    demo.stop(options.ticks).file_info(file_info_record(static_cast<std::int32_t>(options.ticks)));
    out.bytes = demo.bytes();
    return out;
}

}  // namespace plova::testing
