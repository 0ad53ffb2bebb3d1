#pragma once
// Game-event descriptors and the events built from them.

namespace trevane {

struct GameEventList {};

class GameEvent {};

}  // namespace trevane
