// The bit reader's reads over 1 MiB of random bits, and the message framing of the
// corpus's packets (kind, size, payload skipped), which every packet of a run goes
// through.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "corpus.hpp"
#include "stream/reader/slice.hpp"

namespace plova::bench {
namespace {

// The 1 MiB of bytes from an mt19937 seeded with 5, built on the first call and then shared, so
// every read benchmark times the same bits.
const Bytes& random_stream() {
    static const Bytes data = [] {
        std::mt19937 rng(5);
        Bytes d(1 << 20);
        for (auto& b : d) b = static_cast<std::uint8_t>(rng());
        return d;
    }();
    return data;
}

// Each iteration makes a fresh reader over the whole stream and calls read until no byte is left.
// reads counts calls across all iterations, so the kIsRate counter reports calls per second, while
// bytes processed credits the full 1 MiB per iteration.
template <class Read>
void run_reads(benchmark::State& state, Read read) {
    const Bytes& data = random_stream();
    std::uint64_t reads = 0;
    for (auto _ : state) {
        trevane::BitReader reader(data);
        while (reader.has_byte_left()) {
            benchmark::DoNotOptimize(read(reader));
            ++reads;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.counters["reads"] =
        benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kIsRate);
}

void BM_BitReaderReadBits(benchmark::State& state) {
    // Widths 1 to 32 in a fixed pseudo-random order, as field decoders mix them.
    static const std::vector<std::uint32_t> widths = [] {
        std::mt19937 rng(9);
        std::vector<std::uint32_t> w(4096);
        // 1 + rng() % 32 keeps each width in 1 to 32.
        for (auto& x : w) x = 1 + rng() % 32;
        return w;
    }();
    std::size_t i = 0;
    run_reads(state, [&](trevane::BitReader& r) {
        // i lives outside run_reads and is never reset, so each pass goes on through the width
        // sequence where the last one stopped; & 4095 wraps it over the 4096 entries.
        const std::uint32_t n = widths[i++ & 4095];
        return r.read_bits(n);
    });
}
BENCHMARK(BM_BitReaderReadBits);

void BM_BitReaderUbitvar(benchmark::State& state) {
    run_reads(state, [](trevane::BitReader& r) { return r.read_ubitvar(); });
}
BENCHMARK(BM_BitReaderUbitvar);

void BM_BitReaderVarint32(benchmark::State& state) {
    run_reads(state, [](trevane::BitReader& r) { return r.read_varint32(); });
}
BENCHMARK(BM_BitReaderVarint32);

void BM_BitReaderFieldPathUbitvar(benchmark::State& state) {
    run_reads(state, [](trevane::BitReader& r) { return r.read_ubitvar_field_path(); });
}
BENCHMARK(BM_BitReaderFieldPathUbitvar);

// Every packet stream is framed as the library frames it: a ubitvar kind, a varint32 size, then
// size bytes skipped. DoNotOptimize on the skip's result keeps the skip from being dropped.
void BM_MessageFraming(benchmark::State& state) {
    const Corpus& c = corpus();
    std::uint64_t messages = 0;
    for (auto _ : state) {
        for (const Bytes& data : c.packet_data) {
            trevane::BitReader reader(data);
            while (reader.has_byte_left()) {
                const std::uint32_t kind = reader.read_ubitvar();
                const std::uint32_t size = reader.read_varint32();
                benchmark::DoNotOptimize(kind);
                benchmark::DoNotOptimize(reader.skip_bytes(size));
                ++messages;
            }
        }
    }
    // Bytes processed is the summed size of all packet streams, once per iteration.
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * Corpus::total(c.packet_data)));
    state.counters["messages"] =
        benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MessageFraming);

}  // namespace
}  // namespace plova::bench
