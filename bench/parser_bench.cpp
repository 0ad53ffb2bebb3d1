// The whole library path of the default command on the corpus demo held in memory:
// container, decompression, packet records, the message loop and the voice observer.
// The plain variant has no compressed command, which leaves the reader's own work. The
// floor's walk over the same memory (BM_FloorDemo) is what the whole-run benchmark
// compares the indexer with, here without the kernel's share.

#include <benchmark/benchmark.h>

#include <memory>

#include <algorithm>
#include <cstring>

#include "corpus.hpp"
#include "floor_walk.hpp"
#include "parser/parser.hpp"
#include "voice_index.hpp"

namespace plova::bench {
namespace {

void run_parser(benchmark::State& state, const Bytes& demo) {
    for (auto _ : state) {
        auto parser = trevane::Parser::create(std::make_unique<SpanFile>(demo));
        if (!parser) {
            state.SkipWithError("the corpus demo does not open");
            return;
        }
        auto handle = parser->register_observer(VoiceObserver{});
        auto r = parser->run_to_end();
        if (!r) {
            state.SkipWithError("the corpus demo does not run");
            return;
        }
        benchmark::DoNotOptimize(
            handle.read([](const VoiceObserver& o) { return o.index().voice_packet_count; }));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * demo.size()));
}

void BM_ParserDemo(benchmark::State& state) {
    run_parser(state, corpus().demo);
}
BENCHMARK(BM_ParserDemo)->Unit(benchmark::kMillisecond);

void BM_ParserPlainDemo(benchmark::State& state) {
    run_parser(state, corpus().plain_demo);
}
BENCHMARK(BM_ParserPlainDemo)->Unit(benchmark::kMillisecond);

void BM_FloorDemo(benchmark::State& state) {
    const Bytes& demo = corpus().demo;
    for (auto _ : state) {
        std::size_t at = 0;
        FloorWalk walk([&](char* to, std::size_t n) {
            const std::size_t k = std::min({n, demo.size() - at, FloorWalk<int>::kBlock});
            std::memcpy(to, demo.data() + at, k);
            at += k;
            return static_cast<long>(k);
        });
        benchmark::DoNotOptimize(walk.run());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * demo.size()));
}
BENCHMARK(BM_FloorDemo)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plova::bench
