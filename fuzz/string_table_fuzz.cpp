// The string-table entry stream over arbitrary bits. The first five bytes choose the
// table: byte 0 its name (instancebaseline, userinfo or decalprecache) and settings
// (fixed-size values, varint bit counts, the compressed-value flag), bytes 1-2 the
// fixed value size in bits, bytes 3-4 the entry count; the rest is the stream, applied
// twice to the same table (the second time over its rows). Internal faults are the
// stream limits' defined outcome.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fault.hpp"
#include "string_table/string_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return -1;
    static constexpr std::string_view kNames[] = {trevane::kInstanceBaselineTable, "userinfo",
                                                  trevane::kDecalPrecacheTable, "userinfo"};
    const std::uint8_t choice = data[0];
    trevane::StringTable::Settings settings;
    settings.user_data_fixed_size = (choice & 4) != 0;
    settings.using_varint_bitcounts = (choice & 8) != 0;
    settings.flags = (choice >> 4) & 1;
    settings.user_data_size = data[1] | data[2] << 8;
    const std::int32_t count = static_cast<std::int16_t>(data[3] | data[4] << 8);
    const std::span<const std::uint8_t> stream(data + 5, size - 5);

    trevane::StringTable table(std::string(kNames[choice & 3]), 0, settings);
    trevane::InstanceBaselines baselines;
    trevane::UnsuppliedEntries unsupplied;  // shared by both passes, as in a parser
    try {
        for (int pass = 0; pass < 2; ++pass) {
            const auto touched = table.parse_update(baselines, stream, count, unsupplied);
            const bool read = count > 0 && table.name() != trevane::kDecalPrecacheTable;
            if (touched.size() != (read ? static_cast<std::size_t>(count) : 0)) std::abort();
        }
    } catch (const trevane::InternalFault&) {
        // A stream beyond the format's invariants.
    }
    return 0;
}
