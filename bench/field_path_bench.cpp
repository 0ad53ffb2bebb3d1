// The field-path reader alone: Huffman-coded operations into the reusable path slots.

#include <benchmark/benchmark.h>

#include <random>

#include "stream/reader/field.hpp"
#include "support/field_path_writer.hpp"

namespace {

using plova::testing::BitWriter;
using plova::testing::PathComponents;

// Updates of 1 to 30 paths over a layout like a player's: mostly the next field,
// sometimes into an array or a nested record and back.
std::vector<std::uint8_t> path_stream(std::size_t updates, std::size_t& paths) {
    std::mt19937 rng(3);
    BitWriter w;
    paths = 0;
    for (std::size_t u = 0; u < updates; ++u) {
        std::vector<PathComponents> list;
        std::int16_t top = -1;
        const std::size_t n = 1 + rng() % 30;
        for (std::size_t i = 0; i < n; ++i) {
            top = static_cast<std::int16_t>(top + 1 + (rng() % 4 == 0 ? rng() % 6 : 0));
            if (rng() % 5 == 0) {
                list.push_back({top, static_cast<std::int16_t>(rng() % 8)});
            } else if (rng() % 10 == 0) {
                list.push_back({top, static_cast<std::int16_t>(rng() % 4),
                                static_cast<std::int16_t>(rng() % 3)});
            } else {
                list.push_back({top});
            }
        }
        paths += list.size();
        plova::testing::write_field_paths(w, list);
    }
    return w.bytes();
}

void BM_ReadPaths(benchmark::State& state) {
    std::size_t paths = 0;
    const auto data = path_stream(10000, paths);
    trevane::FieldPathReader reader;
    for (auto _ : state) {
        trevane::BitReader r(data);
        std::size_t total = 0;
        while (r.has_byte_left()) total += reader.read_paths(r);
        benchmark::DoNotOptimize(total);
    }
    state.counters["paths/s"] =
        benchmark::Counter(static_cast<double>(paths) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadPaths)->Unit(benchmark::kMicrosecond);

}  // namespace
