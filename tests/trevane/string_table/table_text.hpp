#pragma once
// String-table rows as short texts, so a test compares a whole table at once.

#include <string>
#include <vector>

#include "string_table/string_table.hpp"

namespace trevane::testing {

// "index:key=value", the value in hex, "-" when absent.
inline std::string row_text(const StringTableItem& row) {
    std::string out = std::to_string(row.index) + ":" + row.key + "=";
    if (!row.value) return out + "-";
    static const char kHex[] = "0123456789abcdef";
    for (const std::uint8_t b : *row.value) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

inline std::vector<std::string> rows_of(const StringTable& table) {
    std::vector<std::string> out;
    for (const auto& row : table.items()) out.push_back(row_text(row));
    return out;
}

}  // namespace trevane::testing
