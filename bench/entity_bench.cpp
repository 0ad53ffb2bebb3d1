// Entity decoding, the reader's heaviest work: a synthetic entity-heavy demo read to
// its end with an observer of masks bit 7 (decode entities) and bit 8 (entity events).
//
// Counters: field values decoded per second, and megabytes per second of the demo file
// and of the entity data inside it.

#include <benchmark/benchmark.h>

#include "parser/parser.hpp"
#include "support/entity_demo.hpp"
#include "support/memory_file.hpp"

namespace {

using plova::testing::EntityDemo;
using plova::testing::EntityDemoOptions;
using plova::testing::MemoryFile;

class EntityObserver : public trevane::Observer {
public:
    std::uint64_t interests() override {
        return trevane::interest_bit(trevane::Interest::Entities) |
               trevane::interest_bit(trevane::Interest::EntityEvent);
    }
    trevane::ObserverResult on_entity(const trevane::Context&, trevane::EntityEvent,
                                      const trevane::Entity& e) override {
        events += static_cast<std::uint64_t>(e.serial != 0xFFFFFFFF);
        return {};
    }
    std::uint64_t events = 0;
};

const EntityDemo& demo() {
    static const EntityDemo d = make_entity_demo(
        EntityDemoOptions{.seed = 5, .ticks = 2000, .entities = 400, .updates_per_tick = 120});
    return d;
}

void run_demo(benchmark::State& state, std::uint64_t mask_bits) {
    const EntityDemo& d = demo();
    for (auto _ : state) {
        auto parser = trevane::Parser::create(std::make_unique<MemoryFile>(d.bytes));
        if (!parser) state.SkipWithError("demo does not open");
        if (mask_bits != 0) parser->register_observer(EntityObserver());
        auto r = parser->run_to_end();
        if (!r) state.SkipWithError(r.error().to_string().c_str());
        benchmark::DoNotOptimize(parser->context().entities);
    }
    const auto iterations = static_cast<double>(state.iterations());
    if (mask_bits != 0) {
        state.counters["field_values/s"] = benchmark::Counter(
            static_cast<double>(d.field_values) * iterations, benchmark::Counter::kIsRate);
        state.counters["entity_MB/s"] = benchmark::Counter(
            static_cast<double>(d.entity_bytes) * iterations / 1e6, benchmark::Counter::kIsRate);
    }
    state.counters["file_MB/s"] = benchmark::Counter(
        static_cast<double>(d.bytes.size()) * iterations / 1e6, benchmark::Counter::kIsRate);
}

// Entities decoded and delivered.
void BM_EntityDemo(benchmark::State& state) {
    run_demo(state, 1);
}
// The same file without entity decoding, for the cost of everything else.
void BM_EntityDemoNoEntities(benchmark::State& state) {
    run_demo(state, 0);
}

BENCHMARK(BM_EntityDemo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EntityDemoNoEntities)->Unit(benchmark::kMillisecond);

}  // namespace
