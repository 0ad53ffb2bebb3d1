/*
 * Builds a version 1 VPK archive that holds one compressed voice resource as its only entry. The
 * archive is a 12-byte header (signature, version and tree size), then a directory tree naming the
 * single entry, then the data itself. All integers are written little-endian. pack_voice_vpk first
 * calls detail::vpk_size_error, so the size limit can also be checked on its own.
 */
#include "vpk.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace plova {
namespace {

constexpr std::uint64_t kU32Max = 0xFFFFFFFFu;

// Little-endian: the low byte goes first, so 0x7FFF is written as FF 7F.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_string(std::vector<std::uint8_t>& out, std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

std::uint32_t crc32_of(std::span<const std::uint8_t> data) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // zlib takes 32-bit lengths; feed it in pieces it can take.
    while (!data.empty()) {
        // Each piece is at most 1 GiB (2^30 bytes), which always fits zlib's uInt length.
        std::size_t piece = std::min<std::size_t>(data.size(), 1u << 30);
        crc = ::crc32(crc, data.data(), static_cast<uInt>(piece));
        data = data.subspan(piece);
    }
    return static_cast<std::uint32_t>(crc);
}

}  // namespace

namespace detail {

std::optional<CommandError> vpk_size_error(std::uint64_t n) {
    if (n > kU32Max) {
        return CommandError::with_context("compiled voice resource is too large for a VPK entry",
                                          kConversionErrorText);
    }
    return std::nullopt;
}

}  // namespace detail

std::expected<std::vector<std::uint8_t>, CommandError> pack_voice_vpk(
    std::span<const std::uint8_t> data) {
    if (auto error = detail::vpk_size_error(data.size())) return std::unexpected(std::move(*error));
    const auto n = static_cast<std::uint32_t>(data.size());

    // Extensions, then their directories, then their file names, each level ended by
    // an empty string; one item on each level.
    std::vector<std::uint8_t> tree;
    put_string(tree, "vjs_c");
    put_string(tree, "panorama/scripts/hud");
    put_string(tree, "plova_demo_voice_data");
    put_u32(tree, crc32_of(data));
    put_u16(tree, 0);       // preload bytes
    put_u16(tree, 0x7FFF);  // archive index: this file
    // The offset counts from the end of the tree, and the data is appended right there, so it is
    // 0.
    put_u32(tree, 0);       // offset after the tree
    put_u32(tree, n);
    put_u16(tree, 0xFFFF);  // entry terminator
    // These three empty strings end the file-name, directory and extension levels. The tree is
    // therefore 6 + 21 + 22 + 18 + 3 = 70 bytes, and the archive is 12 + 70 + n = 82 + n bytes.
    tree.insert(tree.end(), 3, 0);
    if (tree.size() > kU32Max) {
        return std::unexpected(
            CommandError::with_context("VPK directory tree is too large", kConversionErrorText));
    }

    std::vector<std::uint8_t> out;
    out.reserve(12 + tree.size() + data.size());
    put_u32(out, 0x55AA1234);
    put_u32(out, 1);
    put_u32(out, static_cast<std::uint32_t>(tree.size()));
    out.insert(out.end(), tree.begin(), tree.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace plova
