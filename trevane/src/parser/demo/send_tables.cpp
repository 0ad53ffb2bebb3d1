// SendTables: the flattened serializers of the recording's classes.

#include "parser/parser.hpp"

namespace trevane {

Parser::Result Parser::handle_send_tables(std::span<const std::uint8_t>) { return {}; }

}  // namespace trevane
