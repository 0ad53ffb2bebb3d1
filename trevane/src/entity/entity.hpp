#pragma once
// Entities: the 8,192 slots the recording's entities live in.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "entity/class.hpp"
#include "entity/field/state.hpp"

namespace trevane {

inline constexpr std::size_t kEntitySlots = 8192;

// One slot of Context::entities. A free slot has index -1; a deleted entity keeps its
// class, serial and state in the slot until the next creation there replaces them.
class Entity {
public:
    // A free slot: empty state, index -1, serial 0 and a placeholder class (empty name,
    // id 0, a serializer without fields). Copies share the one placeholder, so the
    // 8,192 free slots of a parser hold a single class between them.
    static Entity make_default();

    // The decoded field values; position i of the top node is field i of the class's
    // serializer.
    FieldState state;
    // Never null.
    std::shared_ptr<const Class> class_;
    // The entity index while the slot is live, -1 while it is free.
    std::int32_t index = -1;
    // The 17-bit serial read when the entity was created.
    std::uint32_t serial = 0;

private:
    Entity() = default;
};

}  // namespace trevane
