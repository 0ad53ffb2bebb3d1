/*
 * Builds game-event descriptors from a list message and turns each event message's keys into typed
 * values. from_message numbers each key by position and gives both the ordered key list and the
 * name map the same key object; find then looks up a descriptor by event id. A GameEvent holds a
 * reference to the list and its positional values, which from_keys produces one per key through
 * value_of. A key type that is absent or outside the table throws through internal_fault.
 */
#include "event/event.hpp"

#include <utility>

#include "fault.hpp"

namespace trevane {

GameEventList GameEventList::from_message(proto::CSvcMsgGameEventList message) {
    GameEventList list;
    list.descriptors_.reserve(message.descriptors.size());
    for (auto& record : message.descriptors) {
        auto descriptor = std::make_shared<GameEventDescriptor>();
        // A missing name becomes an empty string, and a missing eventid files the descriptor under
        // id 0.
        descriptor->name = std::move(record.name).value_or(std::string());
        descriptor->keys.reserve(record.keys.size());
        std::uint32_t index = 0;
        for (auto& key_record : record.keys) {
            auto key = std::make_shared<GameEventKey>();
            key->name = std::move(key_record.name).value_or(std::string());
            // Numbering restarts at 0 in each descriptor, so keys a, b, a get indexes 0, 1, 2, and
            // keys_by_name maps a to index 2.
            key->index = index++;
            // Descriptor key types are stored without checking, and a missing one becomes 0; only
            // value_of checks the types of event keys.
            key->value_type = key_record.type.value_or(0);
            descriptor->keys.push_back(std::move(key));
        }
        // The same key objects as the list; a repeated name ends at its last key.
        descriptor->keys_by_name.reserve(descriptor->keys.size());
        for (const auto& key : descriptor->keys) descriptor->keys_by_name[key->name] = key;
        list.descriptors_.insert_or_assign(record.eventid.value_or(0), std::move(descriptor));
    }
    return list;
}

std::shared_ptr<const GameEventDescriptor> GameEventList::find(std::int32_t id) const {
    const auto it = descriptors_.find(id);
    // Returns a copy of the shared pointer, so the caller keeps the descriptor alive even after
    // the list is replaced.
    return it == descriptors_.end() ? nullptr : it->second;
}

namespace {

EventValue value_of(proto::CSvcMsgGameEvent::KeyT& key) {
    using V = EventValue::Value;
    if (!key.type) internal_fault("game event key without a type");
    switch (*key.type) {
        case 1:
            // Absent value fields fall back to empty or zero instead of failing, so a type-1 key
            // without val_string yields "".
            return {V(std::in_place_type<std::string>, std::move(key.val_string).value_or(""))};
        case 2:
            return {V(std::in_place_type<float>, key.val_float.value_or(0.0f))};
        case 3:
        case 8:
            return {V(std::in_place_type<std::int32_t>, key.val_long.value_or(0))};
        case 4:
        case 9:
            return {V(std::in_place_type<std::int32_t>, key.val_short.value_or(0))};
        case 5: {
            // The low 8 bits, so 300 is 44 and -1 is 255.
            const auto bits = static_cast<std::uint32_t>(key.val_byte.value_or(0));
            return {V(std::in_place_type<std::uint8_t>, static_cast<std::uint8_t>(bits & 0xFF))};
        }
        case 6:
            return {V(std::in_place_type<bool>, key.val_bool.value_or(false))};
        case 7:
            return {V(std::in_place_type<std::uint64_t>, key.val_uint64.value_or(0))};
        default:
            internal_fault("game event key type outside 1 to 9");
    }
}

}  // namespace

void EventValue::from_keys(std::vector<proto::CSvcMsgGameEvent::KeyT>&& keys,
                           std::vector<EventValue>& values) {
    // Appends to `values` without clearing it, and moves strings out of the key records.
    for (auto& key : keys) values.push_back(value_of(key));
}

GameEvent::GameEvent(const GameEventList& list, proto::CSvcMsgGameEvent message)
    : descriptors(list), id(message.eventid.value_or(0)) {
    values.reserve(message.keys.size());
    EventValue::from_keys(std::move(message.keys), values);
}

}  // namespace trevane
