// Our raw Snappy decoder on arbitrary blocks, checked two ways.
//
// Against libsnappy: both accept or both reject, and what both accept decompresses to
// the same bytes. libsnappy validates without allocating, so it only decompresses what
// it has already found valid (whose stated length the block can actually produce).
//
// Against itself on a block whose end the file did not supply: the input less its last
// two bytes, followed by zeros (4 times the last byte's value of them), decoded with a
// limit on the zeros read (the second-last byte, below 64). It must agree exactly with
// the decode of the same bytes held in full, or be abandoned because it reached the
// limit; no other internal fault may occur.

#include <snappy.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compress/snappy.hpp"
#include "fault.hpp"

namespace {

namespace ours = trevane::snappy;

void against_libsnappy(const std::uint8_t* data, std::size_t size) {
    const auto* chars = reinterpret_cast<const char*>(data);
    std::vector<std::uint8_t> out;
    const auto result = ours::decompress_into({data, size}, out);
    const bool theirs_valid = snappy::IsValidCompressedBuffer(chars, size);
    // libsnappy adds the 1 to a literal's 32-bit stored length in 32 bits, so a literal
    // stored as FFFFFFFF is empty to it; to us (and by the format) it is 4294967296 long.
    if (!result && theirs_valid && result.error().kind == ours::SnapError::Kind::Literal &&
        result.error().a == 4294967296u) {
        return;
    }
    if (result.has_value() != theirs_valid) std::abort();
    if (!theirs_valid) {
        if (!out.empty()) std::abort();  // a failed decode leaves nothing behind
        if (result.error().to_string().rfind("snappy: ", 0) != 0) std::abort();
        return;
    }
    std::string theirs;
    if (!snappy::Uncompress(chars, size, &theirs)) std::abort();
    if (theirs.size() != out.size()) std::abort();
    if (!theirs.empty() && std::memcmp(theirs.data(), out.data(), theirs.size()) != 0) std::abort();
}

std::string outcome(const std::expected<void, ours::SnapError>& r,
                    const std::vector<std::uint8_t>& out) {
    return r ? "ok " + std::string(out.begin(), out.end()) : r.error().to_string();
}

void with_zero_tail(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    const std::size_t supplied = size - 2;
    const std::uint64_t limit = data[size - 2] % 64;
    std::vector<std::uint8_t> block(data, data + supplied);
    block.resize(supplied + 4 * std::size_t{data[size - 1]}, 0);

    std::vector<std::uint8_t> whole_out;
    const auto whole = ours::decompress_into(block, whole_out);
    std::vector<std::uint8_t> out;
    try {
        const auto limited = ours::detail::decompress_into_with_limit(block, out, supplied, limit);
        if (outcome(limited, out) != outcome(whole, whole_out)) std::abort();
    } catch (const trevane::InternalFault& fault) {
        if (std::string(fault.what()).find("far past the end") == std::string::npos) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    against_libsnappy(data, size);
    with_zero_tail(data, size);
    return 0;
}
