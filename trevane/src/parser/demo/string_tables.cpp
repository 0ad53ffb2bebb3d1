// String tables: created and updated by svc messages, replaced by snapshots.

#include "parser/parser.hpp"

namespace trevane {

Parser::Result Parser::handle_string_tables(const proto::CDemoStringTables&) { return {}; }
Parser::Result Parser::handle_create_string_table(std::span<const std::uint8_t>) { return {}; }
Parser::Result Parser::handle_update_string_table(std::span<const std::uint8_t>) { return {}; }

}  // namespace trevane
