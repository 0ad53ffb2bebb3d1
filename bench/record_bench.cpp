// Record decoding of what the default command decodes on every tick: the packet
// record around each packet's messages, the net tick and the voice data.

#include <benchmark/benchmark.h>

#include "corpus.hpp"
#include "proto/records.hpp"

namespace plova::bench {
namespace {

template <class R>
void run_decodes(benchmark::State& state, const std::vector<Bytes>& items) {
    for (auto _ : state) {
        for (const Bytes& item : items) {
            auto record = trevane::proto::decode<R>(item);
            benchmark::DoNotOptimize(record);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Corpus::total(items)));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * items.size()));
}

void BM_DecodeDemoPacket(benchmark::State& state) {
    run_decodes<trevane::proto::CDemoPacket>(state, corpus().packets);
}
BENCHMARK(BM_DecodeDemoPacket);

void BM_DecodeNetTick(benchmark::State& state) {
    run_decodes<trevane::proto::CNetMsgTick>(state, corpus().net_ticks);
}
BENCHMARK(BM_DecodeNetTick);

void BM_DecodeVoiceData(benchmark::State& state) {
    run_decodes<trevane::proto::CSvcMsgVoiceData>(state, corpus().voice);
}
BENCHMARK(BM_DecodeVoiceData);

}  // namespace
}  // namespace plova::bench
