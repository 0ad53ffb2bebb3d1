// entity-demo-write: writes the synthetic entity demo of BM_EntityDemo to a file, so that
// `demo-entities` can be profiled on exactly the input of the micro-benchmark.
//
//   entity-demo-write OUT.dem

#include <cstdio>

#include "support/entity_demo.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: entity-demo-write OUT.dem\n");
        return 2;
    }
    // The options of BM_EntityDemo (bench/entity_bench.cpp).
    const plova::testing::EntityDemo d = plova::testing::make_entity_demo(
        {.seed = 5, .ticks = 2000, .entities = 400, .updates_per_tick = 120});
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(d.bytes.data(), 1, d.bytes.size(), out) != d.bytes.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::printf("%zu bytes, %llu field values\n", d.bytes.size(),
                static_cast<unsigned long long>(d.field_values));
    return 0;
}
