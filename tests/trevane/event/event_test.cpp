// Descriptor lists and events built from decoded records.

#include "event/event.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "fault.hpp"

namespace trevane {
namespace {

using ListKey = proto::CSvcMsgGameEventList::KeyT;
using Descriptor = proto::CSvcMsgGameEventList::DescriptorT;
using EventKey = proto::CSvcMsgGameEvent::KeyT;
using V = EventValue::Value;

// Builds a descriptor key; either the type or the name may be left absent.
ListKey list_key(std::optional<std::int32_t> type, std::optional<std::string> name) {
    return ListKey{type, std::move(name)};
}

// A game event key with only its type set; every value field stays absent.
EventKey key(std::optional<std::int32_t> type) {
    EventKey k;
    k.type = type;
    return k;
}

// `k` with one more field set.
template <class M, class T>
EventKey with(EventKey k, std::optional<M> EventKey::*field, T value) {
    // The value is cast to the field's own element type M, so an int literal fits any numeric
    // field and a string literal fits val_string.
    k.*field = static_cast<M>(value);
    return k;
}

// Each helper picks the variant alternative with in_place_type, so a u8 and an i32 holding the
// same number stay distinct values when compared.
EventValue str(std::string s) {
    return {V(std::in_place_type<std::string>, std::move(s))};
}
EventValue flt(float f) {
    return {V(std::in_place_type<float>, f)};
}
EventValue i32(std::int32_t i) {
    return {V(std::in_place_type<std::int32_t>, i)};
}
EventValue boolean(bool b) {
    return {V(std::in_place_type<bool>, b)};
}
EventValue u8(std::uint8_t b) {
    return {V(std::in_place_type<std::uint8_t>, b)};
}
EventValue u64(std::uint64_t u) {
    return {V(std::in_place_type<std::uint64_t>, u)};
}

// ---- GameEventList::from_message ----------------------------------------------

TEST(GameEventList, EmptyDescriptorIsStoredUnderIdZero) {
    proto::CSvcMsgGameEventList message;
    // A descriptor with no fields set still gets an entry: its absent id reads as 0 and its absent
    // name as empty.
    message.descriptors.push_back(Descriptor{});
    const GameEventList list = GameEventList::from_message(std::move(message));
    ASSERT_EQ(list.size(), 1u);
    const auto d = list.find(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name, "");
    EXPECT_TRUE(d->keys.empty());
    EXPECT_TRUE(d->keys_by_name.empty());
    EXPECT_EQ(list.find(1), nullptr);
}

TEST(GameEventList, LaterDescriptorOfAnIdReplacesTheEarlier) {
    proto::CSvcMsgGameEventList message;
    message.descriptors.push_back(Descriptor{7, "first", {list_key(1, "a")}});
    message.descriptors.push_back(Descriptor{8, "other", {}});
    // Id 7 appears twice; the later descriptor replaces the earlier one whole, keys included, so
    // the list holds two ids.
    message.descriptors.push_back(Descriptor{7, "second", {}});
    const GameEventList list = GameEventList::from_message(std::move(message));
    ASSERT_EQ(list.size(), 2u);
    ASSERT_NE(list.find(7), nullptr);
    EXPECT_EQ(list.find(7)->name, "second");
    EXPECT_TRUE(list.find(7)->keys.empty());
    EXPECT_EQ(list.find(8)->name, "other");
}

TEST(GameEventList, KeysAreSharedAndARepeatedNameEndsAtItsLastKey) {
    proto::CSvcMsgGameEventList message;
    // Name "A" appears twice, the second time without a type, and the last key has no name.
    message.descriptors.push_back(
        Descriptor{3,
                   "hurt",
                   {list_key(1, "A"), list_key(4, "B"), list_key(std::nullopt, "A"),
                    list_key(9, std::nullopt)}});
    const GameEventList list = GameEventList::from_message(std::move(message));
    const auto d = list.find(3);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->keys.size(), 4u);
    const struct {
        const char* name;
        std::int32_t type;
    } expected[] = {{"A", 1}, {"B", 4}, {"A", 0}, {"", 9}};
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(d->keys[i]->name, expected[i].name) << i;
        EXPECT_EQ(d->keys[i]->index, i);
        EXPECT_EQ(d->keys[i]->value_type, expected[i].type) << i;
    }
    // Four keys give only three names, because both "A" keys share one map entry.
    ASSERT_EQ(d->keys_by_name.size(), 3u);
    // One object per key, reached from both the list and the names.
    EXPECT_EQ(d->keys_by_name.at("A"), d->keys[2]);
    EXPECT_EQ(d->keys_by_name.at("B"), d->keys[1]);
    EXPECT_EQ(d->keys_by_name.at(""), d->keys[3]);
}

// ---- GameEvent and the value-type table ---------------------------------------

struct ValueCase {
    const char* what;
    EventKey key;
    EventValue expected;
};

TEST(GameEvent, ValueTypeTable) {
    constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
    // Every field set, so a case shows which one its type reads.
    const EventKey full{0, "text", 2.5f, 11, 22, 300, true, u64_max};
    auto typed = [](EventKey key, std::int32_t type) {
        key.type = type;
        return key;
    };
    // Type 5 keeps the low eight bits: 300 = 256 + 44 gives 44, and −1 gives 255. A type reads
    // only its own field, so 4 or 9 with only val_long gives 0, and 2 gives 0.0 rather than
    // parsing "1.5". An absent field gives that type's zero or empty value.
    const ValueCase cases[] = {
        {"1 reads val_string", typed(full, 1), str("text")},
        {"2 reads val_float", typed(full, 2), flt(2.5f)},
        {"3 reads val_long", typed(full, 3), i32(11)},
        {"4 reads val_short", typed(full, 4), i32(22)},
        {"5 keeps the low 8 bits of 300", typed(full, 5), u8(44)},
        {"6 reads val_bool", typed(full, 6), boolean(true)},
        {"7 reads val_uint64", typed(full, 7), u64(u64_max)},
        {"8 reads val_long", typed(full, 8), i32(11)},
        {"9 reads val_short", typed(full, 9), i32(22)},
        {"5 of -1", with(key(5), &EventKey::val_byte, -1), u8(255)},
        {"8 of 7", with(key(8), &EventKey::val_long, 7), i32(7)},
        {"9 with only val_long", with(key(9), &EventKey::val_long, 7), i32(0)},
        {"4 with only val_long", with(key(4), &EventKey::val_long, 7), i32(0)},
        {"3 of a negative", with(key(3), &EventKey::val_long, -40), i32(-40)},
        {"1 absent", key(1), str("")},
        {"2 with only val_string", with(key(2), &EventKey::val_string, "1.5"), flt(0.0f)},
        {"5 absent", key(5), u8(0)},
        {"6 absent", key(6), boolean(false)},
        {"7 absent", key(7), u64(0)},
    };
    // An empty list is enough: each value's kind comes from its key's type alone.
    const GameEventList list;
    for (const auto& c : cases) {
        proto::CSvcMsgGameEvent message;
        message.keys.push_back(c.key);
        const GameEvent event(list, std::move(message));
        ASSERT_EQ(event.values.size(), 1u) << c.what;
        // Equality compares the case too: Byte 44 is not Int 44.
        EXPECT_EQ(event.values[0], c.expected) << c.what;
    }
}

TEST(GameEvent, ValuesInMessageOrderWithIdAndList) {
    const GameEventList list;
    proto::CSvcMsgGameEvent message;
    // The name is set only to show it has no effect on the id, values or list checked below.
    message.event_name = "ignored";
    message.eventid = -9;
    message.keys = {with(key(6), &EventKey::val_bool, true),
                    with(key(1), &EventKey::val_string, "x"), with(key(3), &EventKey::val_long, 5)};
    const GameEvent event(list, std::move(message));
    EXPECT_EQ(event.id, -9);
    // Equal addresses show the event refers to the very list it was built from rather than holding
    // a copy.
    EXPECT_EQ(&event.descriptors, &list);
    EXPECT_EQ(event.values, (std::vector<EventValue>{boolean(true), str("x"), i32(5)}));
    EXPECT_EQ(event.values[1].kind(), EventValue::Kind::String);

    // A default message gives id 0 and no values.
    const GameEvent bare(list, proto::CSvcMsgGameEvent{});
    EXPECT_EQ(bare.id, 0);
    EXPECT_TRUE(bare.values.empty());
}

TEST(GameEvent, KeyTypeOutsideTheTableIsAnInternalFault) {
    // Absent, 0, 10, −1 and the int32 minimum all fall outside the types 1 to 9 that the table
    // reads.
    const std::optional<std::int32_t> types[] = {std::nullopt, 0, 10, -1,
                                                 std::numeric_limits<std::int32_t>::min()};
    const GameEventList list;
    for (const auto& type : types) {
        proto::CSvcMsgGameEvent message;
        // A good key first: the fault comes from the bad one wherever it stands.
        message.keys = {key(3), with(key(type), &EventKey::val_long, 1)};
        // The constructor throws; the streamed text names the type that failed, or "absent".
        EXPECT_THROW(GameEvent(list, std::move(message)), InternalFault)
            << (type ? std::to_string(*type) : "absent");
    }
}

}  // namespace
}  // namespace trevane
