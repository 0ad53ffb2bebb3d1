// The synthetic demo generator's entities decode: a run with full entity decoding
// ends without error, meets the creations, updates and deletions the model wrote,
// and every live entity ends with the class, serial and values the model holds.

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "entity/entity.hpp"
#include "parser/parser.hpp"
#include "support/field_value_writer.hpp"
#include "support/memory_file.hpp"
#include "synth/model.hpp"

namespace plova::synth {
namespace {

using testing::MemoryFile;
using trevane::Interest;

class EntityCounter : public trevane::Observer {
public:
    std::uint64_t interests() override {
        return trevane::interest_bit(Interest::Entities) |
               trevane::interest_bit(Interest::EntityEvent) |
               trevane::interest_bit(Interest::AllStringTables);
    }
    trevane::ObserverResult on_entity(const trevane::Context&, trevane::EntityEvent e,
                                      const trevane::Entity&) override {
        ++events[static_cast<std::size_t>(e)];
        return {};
    }
    std::array<std::uint64_t, 3> events{};
};

using Values = std::map<std::vector<std::uint16_t>, trevane::FieldValue>;

void collect(const trevane::FieldState::Slot& slot, std::vector<std::uint16_t>& path, Values& out) {
    if (!slot.child) return;
    for (std::size_t i = 0; i < slot.child->slots.size(); ++i) {
        path.push_back(static_cast<std::uint16_t>(i));
        const auto& s = slot.child->slots[i];
        if (s.value) out.emplace(path, *s.value);
        collect(s, path, out);
        path.pop_back();
    }
}

// Runs the demo with full entity decoding; returns the events by kind.
std::array<std::uint64_t, 3> run(const Bytes& demo, const std::vector<ExpectedEntity>& live) {
    auto parser = trevane::Parser::create(std::make_unique<MemoryFile>(demo));
    EXPECT_TRUE(parser);
    if (!parser) return {};
    auto counter = parser->register_observer(EntityCounter());
    const auto result = parser->run_to_end();
    EXPECT_TRUE(result) << result.error().to_string();

    const trevane::Context& ctx = parser->context();
    std::size_t live_slots = 0;
    for (std::size_t i = 0; i < ctx.entities.size(); ++i) {
        live_slots += ctx.entities[i].index >= 0 ? 1 : 0;
    }
    EXPECT_EQ(live_slots, live.size());
    for (const ExpectedEntity& want : live) {
        const trevane::Entity& e = ctx.entities.at(static_cast<std::size_t>(want.index));
        EXPECT_EQ(e.index, want.index);
        EXPECT_EQ(e.class_->name, want.class_name) << "slot " << want.index;
        EXPECT_EQ(e.serial, want.serial) << "slot " << want.index;
        Values got;
        std::vector<std::uint16_t> path;
        collect(e.state.root(), path, got);
        EXPECT_EQ(got, want.values) << "slot " << want.index;
    }
    std::array<std::uint64_t, 3> events{};
    counter.read([&](const EntityCounter& c) { events = c.events; });
    return events;
}

TEST(SynthEntities, AStraightRunMeetsWhatTheModelWrote) {
    // Past the second FullPacket, which a straight run reads but does not apply.
    DemoModel model(3);
    const Bytes demo = demo_bytes(model, kFullPacketInterval + 200);
    const EntityCounts& want = model.entities().counts();
    const auto live = model.entities().live();
    const auto events = run(demo, live);
    EXPECT_EQ(events[0], want.created);
    EXPECT_EQ(events[1], want.updated);
    EXPECT_EQ(events[2], want.deleted);

    // The shape the benchmarks rely on: a few hundred live, tens updated per tick.
    EXPECT_GE(live.size(), 250u);
    EXPECT_LE(live.size(), 400u);
    EXPECT_GE(want.updated, 15u * (kFullPacketInterval + 200));
    EXPECT_GT(want.deleted, 100u);
    EXPECT_GT(want.left, 100u);
    EXPECT_GT(want.created, live.size() + 100u);
}

// Forwards the prologue, one FullPacket and Stop: a demo that starts at that FullPacket.
class FromFullPacket final : public CommandSink {
public:
    FromFullPacket(DemoEncoder& out, const DemoModel& model, std::uint32_t at)
        : out_(out), model_(model), at_(at) {}

    void command(std::uint32_t kind, std::uint32_t tick, std::span<const std::uint8_t> payload,
                 bool compressed) override {
        if (kind == kind::kFullPacket && tick == at_) {
            live = model_.entities().live();  // what the FullPacket carries
        } else if (tick != 0) {
            return;
        }
        out_.command(kind, tick, payload, compressed);
    }

    std::vector<ExpectedEntity> live;

private:
    DemoEncoder& out_;
    const DemoModel& model_;
    std::uint32_t at_;
};

TEST(SynthEntities, ALaterFullPacketCreatesEveryLiveEntityAsItWas) {
    Bytes demo;
    DemoEncoder encoder(
        [&](std::span<const std::uint8_t> b) { demo.insert(demo.end(), b.begin(), b.end()); });
    DemoModel model(5);
    const std::uint32_t at = kFullPacketInterval + 1;
    FromFullPacket sink(encoder, model, at);
    model.prologue(sink);
    for (std::uint32_t tick = 1; tick <= at; ++tick) model.tick(tick, sink);
    encoder.command(kind::kStop, at, {}, false);
    const auto info = static_cast<std::uint32_t>(encoder.offset());
    encoder.command(kind::kFileInfo, at, model.file_info(at), false);
    for (int i = 0; i < 4; ++i) demo[8 + i] = static_cast<std::uint8_t>(info >> (8 * i));
    ASSERT_FALSE(sink.live.empty());

    const auto events = run(demo, sink.live);
    EXPECT_EQ(events[0], sink.live.size());
    EXPECT_EQ(events[1], 0u);
    EXPECT_EQ(events[2], 0u);
}

}  // namespace
}  // namespace plova::synth
