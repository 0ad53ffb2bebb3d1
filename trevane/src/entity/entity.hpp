#pragma once
// Entities: the 8,192 slots the recording's entities live in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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

// Context::entities: the 8,192 slots, indexed by entity index, each the free slot
// until an entity stream writes it. The slots live in pages of 64 that are made
// (as copies of one free slot, so all share its placeholder class) on the first
// write into them; a slot never written reads as that free slot. So a parser that
// meets few entities holds few slots, and a slot never moves once made.
class EntitySlots {
public:
    static constexpr std::size_t kPageSlots = 64;

    EntitySlots() : free_(Entity::make_default()) {}

    std::size_t size() const { return kEntitySlots; }

    // The slot at `index`, which must be below size().
    const Entity& operator[](std::size_t index) const {
        const std::vector<Entity>& page = pages_[index / kPageSlots];
        return page.empty() ? free_ : page[index % kPageSlots];
    }
    // The same, or std::out_of_range for an index not below size().
    const Entity& at(std::size_t index) const;

    // The slot at `index` (below size()) for writing; makes its page if need be.
    // Inline: every entry of every entity stream comes here.
    Entity& slot(std::size_t index) {
        std::vector<Entity>& page = pages_[index / kPageSlots];
        if (page.empty()) [[unlikely]] make_page(page);
        return page[index % kPageSlots];
    }

private:
    void make_page(std::vector<Entity>& page);

    Entity free_;
    std::array<std::vector<Entity>, kEntitySlots / kPageSlots> pages_;
};

}  // namespace trevane
