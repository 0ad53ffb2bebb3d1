#pragma once
// A synthetic entity-heavy demo: serializers of two classes with every field model
// (simple values, fixed and variable arrays, a nested table, a pointer), their class
// table and instance baselines, and one PacketEntities message per tick that creates,
// updates, leaves and deletes entities, alongside voice data from a few player slots.
//
// The generator keeps its own model of what a reader must end with: every slot's
// class, serial and values, the number of events and of field values, and the voice
// pulses. Deterministic for a seed.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "entity/field/value.hpp"
#include "support/proto_writer.hpp"

namespace plova::testing {

struct EntityDemoOptions {
    std::uint32_t seed = 1;
    std::uint32_t ticks = 200;
    // Live entities the stream keeps around.
    std::uint32_t entities = 200;
    // Entities updated per tick.
    std::uint32_t updates_per_tick = 40;
    bool voice = true;
};

struct ExpectedEntity {
    std::int32_t index = -1;  // -1 once deleted
    std::string class_name;
    std::uint32_t serial = 0;
    // Path (components as unsigned 16-bit) -> value, baseline values included.
    std::map<std::vector<std::uint16_t>, trevane::FieldValue> values;
};

struct EntityDemo {
    Bytes bytes;
    // Every slot that was ever created.
    std::map<std::int32_t, ExpectedEntity> slots;
    std::uint64_t created = 0;
    std::uint64_t updated = 0;
    std::uint64_t deleted = 0;
    // Values a reader decodes: those of every entry plus each used baseline once.
    std::uint64_t field_values = 0;
    std::uint64_t entity_bytes = 0;  // bytes of entity data in the PacketEntities records
    // Voice: packets and, per speaker slot, its pulse ticks.
    std::uint64_t voice_packets = 0;
    std::optional<std::uint32_t> first_voice_tick, last_voice_tick;
    std::map<std::int32_t, std::vector<std::uint32_t>> pulses;
};

EntityDemo make_entity_demo(const EntityDemoOptions& options);

}  // namespace plova::testing
