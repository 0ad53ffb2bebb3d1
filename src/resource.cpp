#include "resource.hpp"

#include <algorithm>
#include <cstring>

namespace plova {
namespace {

constexpr std::uint64_t kU32Max = 0xFFFFFFFFu;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
    out.insert(out.end(), tag, tag + 4);
}

}  // namespace

std::span<const std::uint8_t> prepare_script_source(std::span<const std::uint8_t> script) {
    if (script.size() >= kUtf8ByteOrderMark.size() &&
        std::equal(kUtf8ByteOrderMark.begin(), kUtf8ByteOrderMark.end(), script.begin())) {
        script = script.subspan(kUtf8ByteOrderMark.size());
    }
    std::size_t begin = 0;
    std::size_t end = script.size();
    while (begin < end && is_trimmed_script_byte(script[begin])) ++begin;
    while (end > begin && is_trimmed_script_byte(script[end - 1])) --end;
    return script.subspan(begin, end - begin);
}

namespace detail {

std::optional<CommandError> resource_size_error(std::uint64_t n) {
    if (n > kU32Max) {
        return CommandError::with_context(
            "Panorama voice index is too large for a Source 2 resource", kConversionErrorText);
    }
    if (n + kResourceHeaderSize > kU32Max) {
        return CommandError::with_context("compiled Panorama voice resource is too large",
                                          kConversionErrorText);
    }
    return std::nullopt;
}

}  // namespace detail

std::expected<std::vector<std::uint8_t>, CommandError> compile_panorama_resource(
    std::span<const std::uint8_t> script) {
    // Both limits are checked before building: the whole-file limit would otherwise
    // only be found after reserving and filling up to 4 GiB, with the same result.
    if (auto error = detail::resource_size_error(script.size())) {
        return std::unexpected(std::move(*error));
    }
    const auto n = static_cast<std::uint32_t>(script.size());

    std::vector<std::uint8_t> out;
    out.reserve(kResourceHeaderSize + script.size());
    put_u32(out, n + static_cast<std::uint32_t>(kResourceHeaderSize));  // file_size
    put_u16(out, 12);                                                   // header_version
    put_u16(out, 4);                                                    // format_version
    put_u32(out, 8);  // block table offset, from this field: the table starts at 16
    put_u32(out, 2);  // block count
    put_tag(out, "RED2");
    put_u32(out, 28);  // from this field (20): the block starts at 48
    put_u32(out, 0);
    put_tag(out, "DATA");
    put_u32(out, 16);  // from this field (32): the block starts at 48
    put_u32(out, n);
    out.insert(out.end(), 8, 0);
    out.insert(out.end(), script.begin(), script.end());
    return out;
}

}  // namespace plova
