// The value decoders alone: many values of one field kind read back to back, as an
// entity update reads a run of them. Random bit streams: every decoder gives some value
// for any bits, so no encoder is needed and the branch predictor cannot learn a value.

#include <benchmark/benchmark.h>

#include <random>
#include <string_view>
#include <vector>

#include "entity/field/decoder.hpp"

namespace {

using trevane::FieldDecoder;
using trevane::FieldEncoding;
using trevane::VarEncoder;

std::vector<std::uint8_t> random_bits(std::size_t bytes) {
    std::mt19937 rng(11);
    std::vector<std::uint8_t> data(bytes);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    return data;
}

// Texts of 0 to 31 letters, each ended by its zero byte.
std::vector<std::uint8_t> random_texts(std::size_t bytes) {
    std::mt19937 rng(12);
    std::vector<std::uint8_t> data;
    while (data.size() < bytes) {
        for (std::uint32_t n = rng() % 32; n > 0; --n) data.push_back('a' + rng() % 26);
        data.push_back(0);
    }
    return data;
}

void run_values(benchmark::State& state, std::string_view type, const FieldEncoding& encoding,
                const std::vector<std::uint8_t>& data = random_bits(1 << 20)) {
    const FieldDecoder decoder = FieldDecoder::from_type_name(type, encoding);
    std::uint64_t values = 0;
    for (auto _ : state) {
        trevane::BitReader reader(data);
        // Stop well before the end: past it every decoder reads zeros.
        while (reader.bits_left() > 4096) {
            auto value = decoder.decode(reader);
            benchmark::DoNotOptimize(value);
            ++values;
        }
    }
    state.counters["values/s"] =
        benchmark::Counter(static_cast<double>(values), benchmark::Counter::kIsRate);
}

void BM_ValueUnsigned32(benchmark::State& state) { run_values(state, "uint32", {}); }
BENCHMARK(BM_ValueUnsigned32);

void BM_ValueSigned32(benchmark::State& state) { run_values(state, "int32", {}); }
BENCHMARK(BM_ValueSigned32);

void BM_ValueBoolean(benchmark::State& state) { run_values(state, "bool", {}); }
BENCHMARK(BM_ValueBoolean);

void BM_ValueFloat32(benchmark::State& state) { run_values(state, "float32", {}); }
BENCHMARK(BM_ValueFloat32);

void BM_ValueQuantizedFloat(benchmark::State& state) {
    run_values(state, "CNetworkedQuantizedFloat", {.encode_flags = 0, .bit_count = 15,
                                                   .low_value = -4096.0f, .high_value = 4096.0f});
}
BENCHMARK(BM_ValueQuantizedFloat);

void BM_ValueCoord(benchmark::State& state) {
    run_values(state, "float32", {.encoder = VarEncoder::Coord});
}
BENCHMARK(BM_ValueCoord);

void BM_ValueVectorNormal(benchmark::State& state) {
    run_values(state, "Vector", {.encoder = VarEncoder::Normal});
}
BENCHMARK(BM_ValueVectorNormal);

void BM_ValueQAngle(benchmark::State& state) {
    run_values(state, "QAngle", {.bit_count = 0});
}
BENCHMARK(BM_ValueQAngle);

void BM_ValueString(benchmark::State& state) { run_values(state, "CUtlString", {}, random_texts(1 << 20)); }
BENCHMARK(BM_ValueString);

}  // namespace
