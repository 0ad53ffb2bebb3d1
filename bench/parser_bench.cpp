// The whole library path of the default command on the corpus demo held in memory:
// container, decompression, packet records, the message loop and the voice observer.
// The plain variant has no compressed command, which leaves the reader's own work.

#include <benchmark/benchmark.h>

#include <memory>

#include "corpus.hpp"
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

}  // namespace
}  // namespace plova::bench
