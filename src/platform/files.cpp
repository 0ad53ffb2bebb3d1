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
        // A partial write, for example 3 of 10 bytes, repeats with the remaining 7 bytes.
        bytes = bytes.subspan(*n);
    }
    return {};
}

namespace detail {

// Empty unless a test sets it; at_file_seam calls it only when it is set.
std::function<void(FileSeam seam, const std::string& path)> file_seam;

void at_file_seam(FileSeam seam, const std::string& path) {
    if (file_seam) file_seam(seam, path);
}

}  // namespace detail

OldOutput::OldOutput(OldOutput&& other) noexcept : kind_(other.kind_), held_(other.held_) {
    // -1 marks that no descriptor is held, so the moved-from object's release does nothing.
    other.held_ = -1;
}

OldOutput& OldOutput::operator=(OldOutput&& other) noexcept {
    if (this != &other) {
        // Anything this object holds is released first, so it is not lost when the other's
        // descriptor is taken over.
        release();
        kind_ = other.kind_;
        held_ = other.held_;
        other.held_ = -1;
    }
    return *this;
}

OldOutput::~OldOutput() {
    release();
}

IoError held_error() {
    return io_error("another run is writing this output");
}

bool exists(const std::string& path) {
    return file_info(path).has_value();
}

bool is_file_not_directory(const std::string& path) {
    const auto info = file_info(path);
    // Any kind that is not a directory counts, including Other.
    return info && info->kind != FileKind::Directory;
}

std::expected<std::vector<std::uint8_t>, IoError> read_whole(File& file) {
    std::vector<std::uint8_t> out;
    std::size_t used = 0;
    for (;;) {
        // The buffer starts at 64 KiB and doubles when full (64, 128, 256 KiB). The stated length
        // is not used, since it may be 0.
        if (used == out.size()) out.resize(out.empty() ? 64 * 1024 : out.size() * 2);
        auto n = file.read_some(std::span(out).subspan(used));
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) break;
        used += *n;
    }
    // Trims the part of the last growth that no read filled.
    out.resize(used);
    return out;
}

}  // namespace plova::platform
