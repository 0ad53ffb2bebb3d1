/*
 * Keeps string tables in a vector whose positions are their ids, plus a name-to-position map. The
 * non-const lookups call the const ones and cast the constness back away, which is sound because
 * they run on a non-const container.
 */
#include "string_table/container.hpp"

#include <utility>

namespace trevane {

std::expected<StringTable*, StringTableError> StringTableContainer::get_by_name(
    std::string_view name) {
    const auto found = std::as_const(*this).get_by_name(name);
    if (!found) return std::unexpected(found.error());
    return const_cast<StringTable*>(*found);
}

std::expected<const StringTable*, StringTableError> StringTableContainer::get_by_name(
    std::string_view name) const {
    const auto it = indices_by_name_.find(name);
    if (it == indices_by_name_.end()) {
        return std::unexpected(
            StringTableError{StringTableError::TableNotFoundByName{std::string(name)}});
    }
    return &tables_[it->second];
}

StringTable* StringTableContainer::get_by_id(std::int32_t id) {
    return const_cast<StringTable*>(std::as_const(*this).get_by_id(id));
}

const StringTable* StringTableContainer::get_by_id(std::int32_t id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= tables_.size()) return nullptr;
    return &tables_[static_cast<std::size_t>(id)];
}

// Pointers and references returned by any lookup or by add may dangle after a later add, since
// push_back can reallocate the vector.
StringTable& StringTableContainer::add(StringTable table) {
    const std::size_t position = tables_.size();
    tables_.push_back(std::move(table));
    StringTable& added = tables_.back();
    // insert_or_assign repoints a repeated name at the new table. The name is read from the stored
    // element because `table` has been moved from.
    indices_by_name_.insert_or_assign(added.name(), position);
    return added;
}

}  // namespace trevane
