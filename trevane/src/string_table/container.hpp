#pragma once
// The string tables of a run, in creation order, with an index by name.
//
// A table's position is its table id. Tables are never removed; a later table of the
// same name takes the name over, and the earlier one stays reachable by its id only.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "string_table/string_table.hpp"

namespace trevane {

class StringTableContainer {
public:
    const std::vector<StringTable>& tables() const { return tables_; }
    std::size_t size() const { return tables_.size(); }

    // The newest table of that name, or TableNotFoundByName with the name.
    std::expected<StringTable*, StringTableError> get_by_name(std::string_view name);
    std::expected<const StringTable*, StringTableError> get_by_name(std::string_view name) const;

    // The table at position `id`, or null when no table has that id.
    StringTable* get_by_id(std::int32_t id);
    const StringTable* get_by_id(std::int32_t id) const;

    // Appends the table and points its name at it.
    StringTable& add(StringTable table);

private:
    std::vector<StringTable> tables_;
    std::map<std::string, std::size_t, std::less<>> indices_by_name_;
};

}  // namespace trevane
