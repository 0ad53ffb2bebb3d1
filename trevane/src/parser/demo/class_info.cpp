// ClassInfo and PacketEntities: the class table and the entities.

#include "parser/parser.hpp"

namespace trevane {

Parser::Result Parser::handle_class_info(std::span<const std::uint8_t>) { return {}; }
Parser::Result Parser::handle_packet_entities(std::span<const std::uint8_t>) { return {}; }

}  // namespace trevane
