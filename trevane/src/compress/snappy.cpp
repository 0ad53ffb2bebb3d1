#include "compress/snappy.hpp"

namespace trevane::snappy {

std::string SnapError::to_string() const {
    switch (kind) {
        case Kind::Empty: return "snappy: corrupt input (empty)";
        default: return "snappy: corrupt input";
    }
}
std::string SnapError::debug() const { return to_string(); }

std::expected<void, SnapError> decompress_into(std::span<const std::uint8_t>,
                                               std::vector<std::uint8_t>& out) {
    out.clear();
    return std::unexpected(SnapError{SnapError::Kind::Empty});
}

}  // namespace trevane::snappy
