// The parts of file handling that are the same on every platform.

#include "platform/files.hpp"

namespace plova::platform {

std::expected<void, IoError> write_all(File& file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto n = file.write(bytes);
        if (!n) {
            if (n.error().interrupted()) continue;
            return std::unexpected(std::move(n.error()));
        }
        if (*n == 0) return std::unexpected(io_error("failed to write whole buffer"));
        bytes = bytes.subspan(*n);
    }
    return {};
}

std::expected<std::vector<std::uint8_t>, IoError> read_whole(File& file) {
    std::vector<std::uint8_t> out;
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) out.resize(out.empty() ? 64 * 1024 : out.size() * 2);
        auto n = file.read_some(std::span(out).subspan(used));
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) break;
        used += *n;
    }
    out.resize(used);
    return out;
}

}  // namespace plova::platform
