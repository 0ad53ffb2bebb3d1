/*
 * Resolves class ids and names against the class table, builds the placeholder class that free
 * entity slots share, and backs the entity slots' checked reads and page creation.
 */
#include "entity/class.hpp"

#include <stdexcept>
#include <string>

#include "entity/entity.hpp"
#include "fault.hpp"

namespace trevane {

const std::shared_ptr<const Class>& ClassContainer::get_by_id(std::int32_t id) const {
    // Negative ids are rejected before the cast, which would otherwise turn them into huge
    // unsigned positions.
    if (id < 0 || static_cast<std::size_t>(id) >= classes.size()) [[unlikely]] {
        internal_fault("class id " + std::to_string(id) + " outside the " +
                       std::to_string(classes.size()) + " classes");
    }
    return classes[static_cast<std::size_t>(id)];
}

const Class* ClassContainer::get_by_name(std::string_view name) const {
    const auto it = classes_by_name.find(name);
    return it == classes_by_name.end() ? nullptr : it->second.get();
}

Entity Entity::make_default() {
    Entity e;
    e.class_ = std::make_shared<const Class>(Class{"", std::make_shared<const Serializer>(), 0});
    return e;
}

const Entity& EntitySlots::at(std::size_t index) const {
    if (index >= kEntitySlots) {
        throw std::out_of_range("entity slot " + std::to_string(index) + " of 8,192");
    }
    return (*this)[index];
}

void EntitySlots::make_page(std::vector<Entity>& page) {
    // Each slot of a new page copies free_, so unwritten slots still read as free, with the shared
    // placeholder class.
    page.assign(kPageSlots, free_);
}

}  // namespace trevane
