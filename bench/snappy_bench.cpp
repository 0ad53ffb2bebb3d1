// Our raw Snappy decoder next to libsnappy's, on the same blocks: every compressed
// command of the corpus demo, each restored once per pass, in file order.

#include <benchmark/benchmark.h>
#include <snappy.h>

#include <string>
#include <vector>

#include "compress/snappy.hpp"
#include "corpus.hpp"

namespace plova::bench {
namespace {

// Both write into a buffer that only grows, as the demo reader's does.
std::uint8_t* reserve(void* context, std::size_t n) {
    auto& out = *static_cast<std::vector<std::uint8_t>*>(context);
    if (out.size() < n) out.resize(n);
    return out.data();
}

void BM_SnappyOurs(benchmark::State& state) {
    const Corpus& c = corpus();
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        for (const Bytes& block : c.blocks) {
            auto r = trevane::snappy::decompress_to(block, reserve, &out);
            benchmark::DoNotOptimize(r);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.block_bytes));
}
BENCHMARK(BM_SnappyOurs);

void BM_SnappyLibsnappy(benchmark::State& state) {
    const Corpus& c = corpus();
    std::vector<char> out;
    for (auto _ : state) {
        for (const Bytes& block : c.blocks) {
            const auto* in = reinterpret_cast<const char*>(block.data());
            std::size_t n = 0;
            bool ok = ::snappy::GetUncompressedLength(in, block.size(), &n);
            if (out.size() < n) out.resize(n);
            ok = ok && ::snappy::RawUncompress(in, block.size(), out.data());
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.block_bytes));
}
BENCHMARK(BM_SnappyLibsnappy);

}  // namespace
}  // namespace plova::bench
