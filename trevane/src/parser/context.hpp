#pragma once
// The parser state every observer callback receives, read-only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "entity/class.hpp"
#include "entity/entity.hpp"
#include "event/event.hpp"
#include "proto/records.hpp"
#include "string_table/container.hpp"

namespace trevane {

class Serializer;
class FieldState;

inline constexpr std::uint32_t kNoTick = 0xFFFFFFFF;

class Context {
public:
    explicit Context(proto::CDemoFileInfo file_info);

    proto::CDemoFileInfo file_info;
    ClassContainer classes;
    EntitySlots entities;
    StringTableContainer string_tables;
    GameEventList game_event_descriptors;
    std::map<std::int32_t, std::shared_ptr<const std::vector<std::uint8_t>>> instance_baselines;
    std::map<std::int32_t, std::shared_ptr<const FieldState>> baseline_states;
    // FieldState::slot_count summed over the states of `entities` and
    // `baseline_states`; bounded by kMaxStateSlots (limits.hpp).
    std::uint64_t state_slots = 0;
    // Entries and value bytes that the string-table streams have built from bits they
    // did not have; bounded by the limits in string_table.hpp.
    UnsuppliedEntries string_table_unsupplied;
    std::map<std::string, std::shared_ptr<const Serializer>, std::less<>> serializers;
    std::uint32_t tick = kNoTick;
    std::uint32_t previous_tick = kNoTick;
    std::uint32_t net_tick = kNoTick;
    std::uint32_t game_build = 0;
    std::uint32_t last_full_packet_tick = kNoTick;
};

}  // namespace trevane
