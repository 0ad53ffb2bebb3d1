#pragma once
// The class table: the recording's network classes, each naming the serializer that
// lays out its entities.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "entity/field/serializer.hpp"

namespace trevane {

struct Class {
    // The network name; empty when the record gives none.
    std::string name;
    // Never null.
    std::shared_ptr<const Serializer> serializer;
    // As the record gives it; kept for observers, never used for lookups.
    std::int32_t id = 0;
};

struct ClassContainer {
    // Every class of every ClassInfo command, appended in message order. The position
    // in this list, not Class::id, is the class id of the entity stream.
    std::vector<std::shared_ptr<const Class>> classes;
    // The latest class of each name.
    std::map<std::string, std::shared_ptr<const Class>, std::less<>> classes_by_name;
    // Number of bits of a class id in entity streams, set by the server information.
    std::uint32_t class_id_bits = 0;

    // The class at that position; one outside the list is an internal fault.
    const std::shared_ptr<const Class>& get_by_id(std::int32_t id) const;
    // The latest class of that name, or null.
    const Class* get_by_name(std::string_view name) const;
};

}  // namespace trevane
