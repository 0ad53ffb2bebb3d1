#pragma once
// Game-event descriptors and the events built from them.
//
// A game event list message describes every event a recording can carry (its id,
// name and typed keys); each game event message then carries one event as a list of
// positional values. Both are decoded only for observers that ask for game events.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "proto/records.hpp"

namespace trevane {

// One key of a descriptor. Shared: the key list and the keys-by-name map of its
// descriptor hold the same object.
struct GameEventKey {
    std::string name;
    std::uint32_t index = 0;      // position in the descriptor's key list
    std::int32_t value_type = 0;  // 1 to 9 in well-formed lists, see EventValue
};

// One described event. Shared, so an observer may keep it beyond the list holding it.
struct GameEventDescriptor {
    std::string name;
    // In message order, keys of the same name included.
    std::vector<std::shared_ptr<const GameEventKey>> keys;
    // Each name to the last key of that name in `keys`.
    std::unordered_map<std::string, std::shared_ptr<const GameEventKey>> keys_by_name;
};

// The current descriptors by event id; replaced whole by each game event list.
class GameEventList {
public:
    using Map = std::unordered_map<std::int32_t, std::shared_ptr<const GameEventDescriptor>>;

    // A later descriptor of an id already seen replaces the earlier one.
    static GameEventList from_message(proto::CSvcMsgGameEventList message);

    // The descriptor stored under `id`, or null.
    std::shared_ptr<const GameEventDescriptor> find(std::int32_t id) const;

    const Map& descriptors() const { return descriptors_; }
    std::size_t size() const { return descriptors_.size(); }
    bool empty() const { return descriptors_.empty(); }

private:
    Map descriptors_;
};

// One typed value of a game event.
struct EventValue {
    // The alternatives of `value`, in index order.
    enum class Kind : std::uint8_t { String, Float, Int, Bool, Byte, U64 };
    using Value = std::variant<std::string, float, std::int32_t, bool, std::uint8_t, std::uint64_t>;

    Value value;

    Kind kind() const { return static_cast<Kind>(value.index()); }
    bool operator==(const EventValue&) const = default;

    // Appends one value per key record, in order, each from the field its `type`
    // selects (types 8 and 9 read the fields of 3 and 4). A type that is absent or
    // outside 1 to 9 is an internal fault.
    static void from_keys(std::vector<proto::CSvcMsgGameEvent::KeyT>&& keys,
                          std::vector<EventValue>& values);
};

// One game event, alive only while its message is delivered. Values are positional:
// nothing checks them against the descriptor that `id` names, if any.
class GameEvent {
public:
    // Refers to `descriptors`, which must outlive the event. A key type outside the
    // value-type table is an internal fault.
    GameEvent(const GameEventList& descriptors, proto::CSvcMsgGameEvent message);

    std::vector<EventValue> values;
    const GameEventList& descriptors;  // the context's list when the event was built
    std::int32_t id = 0;
};

}  // namespace trevane
