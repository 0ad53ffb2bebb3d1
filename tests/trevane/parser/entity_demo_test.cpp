// A synthetic entity-heavy demo runs to its end with an observer that asks for
// entities, and every slot ends with exactly what the writer encoded.

#include "support/entity_demo.hpp"

#include <gtest/gtest.h>

#include <array>

#include "parser/parser.hpp"
#include "support/field_value_writer.hpp"
#include "support/memory_file.hpp"

namespace trevane {
namespace {

using plova::testing::EntityDemo;
using plova::testing::EntityDemoOptions;
using plova::testing::ExpectedEntity;
using plova::testing::MemoryFile;

// Counts entity events by their EntityEvent value. The test reads events[0], [1] and [2] as the
// created, updated and deleted totals, so it relies on the enum's first three values in that
// order. The interests ask for both the entity and the entity-event groups, so on_entity is
// reached.
class Counter : public Observer {
public:
    std::uint64_t interests() override {
        return interest_bit(Interest::Entities) | interest_bit(Interest::EntityEvent);
    }
    // Each call increments the counter at the event's integer value. Returning an empty result
    // lets the run continue.
    ObserverResult on_entity(const Context&, EntityEvent e, const Entity&) override {
        ++events[static_cast<std::size_t>(e)];
        return {};
    }
    std::array<std::uint64_t, 3> events{};
};

// Every value the state holds, with its path.
void collect(const FieldState::Slot& slot, std::vector<std::uint16_t>& path,
             std::map<std::vector<std::uint16_t>, FieldValue>& out) {
    // Walks the field tree depth first. A slot without a child adds nothing. Each child's position
    // is pushed onto the shared path before it is recorded and recursed into, and popped
    // afterwards, so the path is back to its entry state on return. Example: root child 2 holding
    // child 0 with a value gives the key {2, 0}.
    if (!slot.child) return;
    for (std::size_t i = 0; i < slot.child->slots.size(); ++i) {
        path.push_back(static_cast<std::uint16_t>(i));
        const auto& s = slot.child->slots[i];
        if (s.value) out.emplace(path, *s.value);
        collect(s, path, out);
        path.pop_back();
    }
}

// The same check runs for three seeds, so several generated layouts of creations, updates and
// deletions go through one parser each.
TEST(EntityDemo, DecodedValuesMatchTheWriter) {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        const EntityDemo demo = make_entity_demo(EntityDemoOptions{.seed = seed});
        auto parser = Parser::create(std::make_unique<MemoryFile>(demo.bytes));
        ASSERT_TRUE(parser);
        // The handle returned here is how the observer is read once the parser owns it.
        auto counter = parser->register_observer(Counter());
        const auto result = parser->run_to_end();
        ASSERT_TRUE(result) << result.error().to_string();
        counter.read([&](const Counter& c) {
            EXPECT_EQ(c.events[0], demo.created);
            EXPECT_EQ(c.events[1], demo.updated);
            EXPECT_EQ(c.events[2], demo.deleted);
        });
        // These bounds make sure the generated demo really created and deleted many entities, so
        // matching counts mean something.
        ASSERT_GT(demo.created, 100u);
        ASSERT_GT(demo.deleted, 10u);

        const Context& ctx = parser->context();
        // Every slot in the context is checked. Slots the writer never left filled must hold index
        // -1 and no state. Filled slots must match the index, class name and serial, and the whole
        // path-to-value map, so extra, missing or wrong fields all fail.
        for (std::size_t i = 0; i < ctx.entities.size(); ++i) {
            const Entity& e = ctx.entities[i];
            const auto it = demo.slots.find(static_cast<std::int32_t>(i));
            if (it == demo.slots.end()) {
                EXPECT_EQ(e.index, -1);
                EXPECT_EQ(e.state.top(), nullptr);
                continue;
            }
            const ExpectedEntity& want = it->second;
            EXPECT_EQ(e.index, want.index) << "slot " << i;
            EXPECT_EQ(e.class_->name, want.class_name) << "slot " << i;
            EXPECT_EQ(e.serial, want.serial) << "slot " << i;
            std::map<std::vector<std::uint16_t>, FieldValue> got;
            std::vector<std::uint16_t> path;
            collect(e.state.root(), path, got);
            EXPECT_EQ(got, want.values) << "slot " << i << " seed " << seed;
        }
    }
}

}  // namespace
}  // namespace trevane
