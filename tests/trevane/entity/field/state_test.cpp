// The copy-on-write field state: where values land, which nodes are made, and that
// a state sharing nodes with a baseline never changes the baseline.

#include "entity/field/state.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace trevane {
namespace {

using State = BasicFieldState<std::string>;

FieldPath path_of(std::initializer_list<std::int16_t> c) {
    FieldPath p;
    p.last = c.size() - 1;
    std::size_t i = 0;
    for (auto v : c) p.components[i++] = v;
    return p;
}

std::vector<bool> filled(const State::Node& n) {
    std::vector<bool> out;
    for (const auto& s : n.slots) out.push_back(s.value.has_value());
    return out;
}

TEST(FieldState, FirstWriteMakesTheTopNodeUpToItsIndex) {
    State s;
    EXPECT_EQ(s.top(), nullptr);
    EXPECT_EQ(s.set(path_of({3}), "three"), 4u);
    ASSERT_NE(s.top(), nullptr);
    EXPECT_EQ(filled(*s.top()), (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(*s.get({3}), "three");
    EXPECT_FALSE(s.root().value.has_value());

    // A child under slot 3: six slots, and slot 3 keeps its own value.
    EXPECT_EQ(s.set(path_of({3, 5}), "three.five"), 6u);
    const State::Slot& three = s.top()->slots[3];
    ASSERT_NE(three.child, nullptr);
    EXPECT_EQ(three.child->slots.size(), 6u);
    EXPECT_EQ(*s.get({3}), "three");
    EXPECT_EQ(*s.get({3, 5}), "three.five");

    // A lower index adds nothing; a value is replaced in place.
    EXPECT_EQ(s.set(path_of({1}), "one"), 0u);
    EXPECT_EQ(s.set(path_of({3}), "THREE"), 0u);
    EXPECT_EQ(*s.get({3}), "THREE");
    EXPECT_EQ(*s.get({3, 5}), "three.five");
    EXPECT_EQ(s.get({2}), nullptr);
    EXPECT_EQ(s.get({3, 6}), nullptr);
    EXPECT_EQ(s.get({3, 5, 0}), nullptr);
}

TEST(FieldState, IndicesAreUnsigned) {
    State s;
    s.set(path_of({-32768}), "high");
    EXPECT_EQ(s.top()->slots.size(), 32769u);
    EXPECT_EQ(*s.get({32768}), "high");
}

TEST(FieldState, WritingAgainstABaselineCopiesOnlyThePath) {
    State baseline;
    baseline.set(path_of({0}), "b0");
    baseline.set(path_of({1}), "b1");
    baseline.set(path_of({1, 0}), "b1.0");
    baseline.set(path_of({2, 0}), "b2.0");

    State entity = baseline;  // one shared reference
    EXPECT_EQ(entity.top(), baseline.top());

    // [1, 0]: the top node (3 slots) and the node under slot 1 (1 slot) are copied.
    EXPECT_EQ(entity.set(path_of({1, 0}), "e1.0"), 4u);
    EXPECT_NE(entity.top(), baseline.top());
    EXPECT_NE(entity.top()->slots[1].child, baseline.top()->slots[1].child);
    EXPECT_EQ(entity.top()->slots[2].child, baseline.top()->slots[2].child);

    EXPECT_EQ(*entity.get({1, 0}), "e1.0");
    EXPECT_EQ(*entity.get({0}), "b0");
    EXPECT_EQ(*entity.get({1}), "b1");
    EXPECT_EQ(*entity.get({2, 0}), "b2.0");
    EXPECT_EQ(*baseline.get({0}), "b0");
    EXPECT_EQ(*baseline.get({1}), "b1");
    EXPECT_EQ(*baseline.get({1, 0}), "b1.0");

    // The entity's own nodes are written in place from now on.
    EXPECT_EQ(entity.set(path_of({1, 0}), "again"), 0u);
    // A second entity from the same baseline is independent of the first.
    State other = baseline;
    other.set(path_of({2, 0}), "o2.0");
    EXPECT_EQ(*baseline.get({2, 0}), "b2.0");
    EXPECT_EQ(*entity.get({2, 0}), "b2.0");
    EXPECT_EQ(*other.get({2, 0}), "o2.0");
}

TEST(FieldState, ReplacedValueIsReleased) {
    BasicFieldState<std::shared_ptr<int>> s;
    auto first = std::make_shared<int>(1);
    std::weak_ptr<int> watch = first;
    s.set(path_of({0}), std::move(first));
    EXPECT_FALSE(watch.expired());
    s.set(path_of({0}), std::make_shared<int>(2));
    EXPECT_TRUE(watch.expired());
}

// Entity states replace a top-level value in place once they hold their top node
// alone; a write into a top node shared with the baseline still copies it first.
TEST(FieldState, TopLevelValuesOfAnyKindAgainstABaseline) {
    FieldState baseline;
    baseline.set(path_of({0}), FieldValue(1.0f));
    baseline.set(path_of({1}), FieldValue(std::uint32_t{5}));
    FieldState entity = baseline;

    EXPECT_EQ(entity.set(path_of({0}), FieldValue("text")), 2u);  // the shared top copied
    EXPECT_EQ(entity.set(path_of({0}), FieldValue(2.0f)), 0u);    // another kind again
    EXPECT_EQ(entity.set(path_of({1}), FieldValue(std::uint32_t{6})), 0u);
    EXPECT_EQ(entity.set(path_of({1}), FieldValue("six")), 0u);
    EXPECT_EQ(*entity.get({0}), FieldValue(2.0f));
    EXPECT_EQ(*entity.get({1}), FieldValue("six"));
    EXPECT_EQ(*baseline.get({0}), FieldValue(1.0f));
    EXPECT_EQ(*baseline.get({1}), FieldValue(std::uint32_t{5}));

    // In place: the value to decode over, or none where nothing is stored yet or the
    // top node is shared.
    entity.set(path_of({1, 3}), FieldValue(true));
    ASSERT_NE(entity.value_alone(path_of({1})), nullptr);
    EXPECT_EQ(*entity.value_alone(path_of({1})), FieldValue("six"));
    ASSERT_NE(entity.value_alone(path_of({1, 3})), nullptr);
    EXPECT_EQ(*entity.value_alone(path_of({1, 3})), FieldValue(true));
    EXPECT_EQ(entity.value_alone(path_of({2})), nullptr);
    EXPECT_EQ(entity.value_alone(path_of({1, 2})), nullptr);
    EXPECT_EQ(entity.value_alone(path_of({1, 3, 0})), nullptr);
    FieldState copy = entity;
    EXPECT_EQ(entity.value_alone(path_of({1})), nullptr);
    EXPECT_EQ(copy.value_alone(path_of({1, 3})), nullptr);
}

}  // namespace
}  // namespace trevane
