#pragma once
// Entities: the 8,192 slots the recording's entities live in.

#include <cstddef>

namespace trevane {

inline constexpr std::size_t kEntitySlots = 8192;

class Entity {};

}  // namespace trevane
