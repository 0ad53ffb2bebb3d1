#pragma once
// The class table: network classes by id and by name.

#include <cstdint>

namespace trevane {

struct ClassContainer {
    // Number of bits of a class id in entity streams, set by the server information.
    std::uint32_t class_id_bits = 0;
};

}  // namespace trevane
