// Game-event lists and game events, decoded only for observers that ask for them.

#include "parser/parser.hpp"

namespace trevane {

Parser::Result Parser::handle_game_event_list(std::span<const std::uint8_t>) { return {}; }
Parser::Result Parser::handle_game_event(std::span<const std::uint8_t>) { return {}; }

}  // namespace trevane
