// Our raw Snappy decoder against libsnappy on arbitrary blocks: both accept or both
// reject, and what both accept decompresses to the same bytes. libsnappy validates
// without allocating, so it only decompresses what it has already found valid (whose
// stated length the block can actually produce).

#include <snappy.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compress/snappy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* chars = reinterpret_cast<const char*>(data);
    std::vector<std::uint8_t> ours;
    const auto result = trevane::snappy::decompress_into({data, size}, ours);
    const bool theirs_valid = snappy::IsValidCompressedBuffer(chars, size);
    if (result.has_value() != theirs_valid) std::abort();
    if (!theirs_valid) {
        if (!ours.empty()) std::abort();  // a failed decode leaves nothing behind
        if (result.error().to_string().rfind("snappy: ", 0) != 0) std::abort();
        return 0;
    }
    std::string theirs;
    if (!snappy::Uncompress(chars, size, &theirs)) std::abort();
    if (theirs.size() != ours.size()) std::abort();
    if (!theirs.empty() && std::memcmp(theirs.data(), ours.data(), theirs.size()) != 0) std::abort();
    return 0;
}
