// Reading one field update: all paths first, then one value per path, resolved
// through the class serializer and stored in the field state.

#include <gtest/gtest.h>

#include <vector>

#include "fault.hpp"
#include "stream/reader/field.hpp"
#include "support/entity_writer.hpp"

namespace trevane {
namespace {

using plova::testing::BitWriter;
using plova::testing::FieldWrite;
using plova::testing::PathComponents;
using plova::testing::write_field_path_op;
using plova::testing::write_field_paths;
using plova::testing::write_field_update;
namespace value = plova::testing::field_value;
using Data = std::vector<std::uint8_t>;

// Wraps a decoder and a model in a shared, const Field named "f"; when no model is given the field
// is Simple.
std::shared_ptr<const Field> make_field(FieldDecoder decoder,
                                        FieldModel model = FieldModel::Simple{}) {
    return std::make_shared<const Field>(std::move(decoder), std::move(model), "f", nullptr,
                                         nullptr);
}

// Field definitions shared by the tests. kStringVector reads its own value with the Unsigned32
// decoder and its elements with the String decoder given in its VariableArray model.
const auto kBool = make_field(FieldDecoder::Boolean{});
const auto kU32 = make_field(FieldDecoder::Unsigned32{});
const auto kI32 = make_field(FieldDecoder::Signed32{});
const auto kString = make_field(FieldDecoder::String{});
const auto kU8Array = make_field(FieldDecoder::Unsigned8{}, FieldModel::FixedArray{});
const auto kStringVector =
    make_field(FieldDecoder::Unsigned32{}, FieldModel::VariableArray{FieldDecoder::String{}});

std::shared_ptr<const Serializer> serializer_of(FieldList fields) {
    return std::make_shared<const Serializer>(std::move(fields));
}

// consumed is the number of bits one update took from the data. read_update always leaves paths at
// 0.
struct Read {
    std::uint64_t consumed;
    std::size_t paths;
};

// Runs one update over a fresh BitReader and counts the bits it took: total bits minus bits left.
// For example, Finish (2 bits) plus a 0xFF byte fills 2 bytes, so 16 − 14 = 2 are consumed.
Read read_update(FieldPathReader& reader, const Data& data, const FieldList& fields,
                 FieldState& state) {
    BitReader r(data);
    reader.read_field_update(r, fields, state);
    return {8 * data.size() - r.bits_left(), 0};
}

// With no paths before Finish, no value is read, so the 0xFF byte is left unread and the state
// never gets a top table.
TEST(FieldUpdate, FinishAloneReadsNoValue) {
    FieldPathReader reader;
    FieldState state;
    BitWriter w;
    write_field_path_op(w, FieldPathOp::Finish);
    w.bits(0xFF, 8);
    const Data data = w.bytes();
    EXPECT_EQ(read_update(reader, data, {kBool}, state).consumed, 2u);
    EXPECT_EQ(state.top(), nullptr);
}

TEST(FieldUpdate, ValuesFollowAllPathsInOrder) {
    // 0, 0, 1, 0: IncLast1, IncLast1, Finish; the values begin at the fifth bit.
    FieldPathReader reader;
    FieldState state;
    BitWriter w;
    // The low bit is written first, so 0b0100 gives 0, 0, 1, 0. Then come one boolean per path
    // (true, false) and two padding bits.
    w.bits(0b0100, 4).boolean(true).boolean(false).bits(0b11, 2);
    const Data data = w.bytes();
    BitReader r(data);
    reader.read_field_update(r, FieldList{kBool, kBool}, state);
    // Eight bits were written and six consumed: four for the operations and two for the values.
    EXPECT_EQ(r.bits_left(), 2u);
    EXPECT_EQ(*state.get({0}), FieldValue(true));
    EXPECT_EQ(*state.get({1}), FieldValue(false));
    // After an update, slots() holds that update's paths in reading order: [0] and then [1].
    const auto paths = reader.slots();
    EXPECT_EQ(std::vector<std::int16_t>(paths[0].view().begin(), paths[0].view().end()),
              std::vector<std::int16_t>{0});
    EXPECT_EQ(std::vector<std::int16_t>(paths[1].view().begin(), paths[1].view().end()),
              std::vector<std::int16_t>{1});
}

TEST(FieldUpdate, DecodersFollowTheModelsAndValuesStay) {
    FieldPathReader reader;
    FieldState state;
    const FieldList fields{kI32, kU8Array, kStringVector, kString};
    // Under a VariableArray the value at the field itself is its element count (2), and the second
    // component indexes the elements. Under a FixedArray the second component is the index.
    const std::vector<FieldWrite> writes{
        {{0}, value::signed32(-5)},
        {{1, 3}, value::unsigned8(200)},
        {{2}, value::unsigned32(2)},
        {{2, 0}, value::string("first")},
        {{2, 1}, value::string("second")},
        // Longer than the rules use: read with the count decoder, stored at full length.
        {{2, 1, 4}, value::unsigned32(9)},
        {{3}, value::string("")},
    };
    BitWriter w;
    write_field_update(w, writes);
    const Data data = w.bytes();
    BitReader r(data);
    reader.read_field_update(r, fields, state);
    // Fewer than 8 bits left means only the final byte's padding went unread.
    EXPECT_LT(r.bits_left(), 8u);
    for (const FieldWrite& f : writes) {
        std::vector<std::uint16_t> path(f.path.begin(), f.path.end());
        const FieldValue* got = state.get(std::span<const std::uint16_t>(path));
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(*got, f.value.expected);
    }
    // Field 2's child table has exactly as many slots as the two elements written under it.
    EXPECT_EQ(state.top()->slots[2].child->slots.size(), 2u);
}

TEST(FieldUpdate, PathCountBound) {
    // 8,192 paths and Finish are accepted; one more path operation faults.
    const FieldList fields(kMaxFieldPathsPerUpdate, kBool);
    for (const std::size_t n : {kMaxFieldPathsPerUpdate, kMaxFieldPathsPerUpdate + 1}) {
        BitWriter w;
        for (std::size_t i = 0; i < n; ++i) write_field_path_op(w, FieldPathOp::IncLast1);
        write_field_path_op(w, FieldPathOp::Finish);
        // One boolean per path, true when i is a multiple of 3. So the value at 8190 is true (8190
        // = 3·2730) and the value at 8191 is false.
        for (std::size_t i = 0; i < n; ++i) w.boolean(i % 3 == 0);
        const Data data = w.bytes();
        FieldPathReader reader;
        FieldState state;
        if (n == kMaxFieldPathsPerUpdate) {
            read_update(reader, data, fields, state);
            EXPECT_EQ(state.top()->slots.size(), n);
            EXPECT_EQ(*state.get({8191}), FieldValue(false));
            EXPECT_EQ(*state.get({8190}), FieldValue(true));
        } else {
            EXPECT_THROW(read_update(reader, data, fields, state), InternalFault);
        }
    }
}

TEST(FieldUpdate, DataEndingBeforeFinishHitsThePathBound) {
    FieldPathReader reader;
    FieldState state;
    // Both inputs run out before any Finish. The codec completes missing bits with zeros, and
    // all-zero input reads as IncLast1 again and again, so path reading can only end at the path
    // bound. The same reader is used for read_paths and for a full update.
    for (const Data& data : {Data{}, Data{0x00, 0x00}}) {
        BitReader r(data);
        EXPECT_THROW(reader.read_paths(r), InternalFault);
        EXPECT_THROW(read_update(reader, data, {kBool}, state), InternalFault);
    }
    // Nothing but the bound can end such an update, so it ends once the data is
    // exhausted, before it has made the bound's thousands of paths.
    EXPECT_LT(reader.slots().size(), kMaxFieldPathsPerUpdate);
}

TEST(FieldUpdate, IndexBeyondTheFieldsIsAnInternalFault) {
    // Components are written as int16, so -1 and -32768 reach the reader as 65,535 and 32,768.
    // Every case holds an index that is not below the field count of 2.
    const std::vector<std::vector<PathComponents>> cases{
        {{2}},            // two fields
        {{-1}},           // 65,535
        {{0}, {-32768}},  // 32,768 after a good one
    };
    for (const auto& paths : cases) {
        BitWriter w;
        write_field_paths(w, paths);
        // Thirty-two zero bits give the value reads data, so the fault comes from the index and
        // not from the data running out.
        w.bits(0, 32);
        const Data data = w.bytes();
        FieldPathReader reader;
        FieldState state;
        EXPECT_THROW(read_update(reader, data, {kBool, kBool}, state), InternalFault);
    }
}

TEST(FieldUpdate, FieldsUnderANestedTableOrPointer) {
    // Under the NestedTable field, the second component is an element index and the third is a
    // field of the inner serializer. Under the Pointer field, the second component is the inner
    // field itself.
    const auto inner = serializer_of({kU32, kString});
    const auto table = make_field(FieldDecoder::Unsigned32{}, FieldModel::NestedTable{inner});
    const auto pointer = make_field(FieldDecoder::Boolean{}, FieldModel::Pointer{inner});
    const FieldList fields{table, pointer};
    const std::vector<FieldWrite> writes{
        {{0}, value::unsigned32(3)},        {{0, 2, 1}, value::string("two")},
        {{0, 2, 0}, value::unsigned32(22)}, {{1}, value::boolean(true)},
        {{1, 1}, value::string("pointed")},
    };
    BitWriter w;
    write_field_update(w, writes);
    const Data data = w.bytes();
    FieldPathReader reader;
    FieldState state;
    read_update(reader, data, fields, state);
    EXPECT_EQ(*state.get({0}), FieldValue(std::uint32_t{3}));
    EXPECT_EQ(*state.get({0, 2, 1}), FieldValue("two"));
    EXPECT_EQ(*state.get({0, 2, 0}), FieldValue(std::uint32_t{22}));
    EXPECT_EQ(*state.get({1}), FieldValue(true));
    EXPECT_EQ(*state.get({1, 1}), FieldValue("pointed"));

    // A nested field number beyond the nested serializer faults.
    BitWriter bad;
    // The inner serializer has fields 0 and 1, so 2 is out of range. The reader and the state are
    // reused from the update just read.
    write_field_update(bad, {{{1, 2}, value::unsigned32(1)}});
    const Data bad_data = bad.bytes();
    EXPECT_THROW(read_update(reader, bad_data, fields, state), InternalFault);
}

TEST(FieldUpdate, SlotsOneUpdateMayAllocateAreBounded) {
    // Each path [0, k, 65535] asks for 65,536 new slots; the 16th passes the bound.
    FieldList fields{kU8Array};
    std::vector<FieldWrite> writes;
    // Writing -1 as int16 gives 65,535, so each path asks for 65,536 slots: fifteen paths ask for
    // 983,040 and sixteen for 1,048,576.
    for (std::int16_t k = 0; k < 16; ++k) writes.push_back({{0, k, -1}, value::unsigned8(1)});
    BitWriter w;
    write_field_update(w, writes);
    const Data data = w.bytes();
    FieldPathReader reader;
    FieldState state;
    EXPECT_THROW(read_update(reader, data, fields, state), InternalFault);

    // Fifteen of them pass.
    writes.pop_back();
    BitWriter ok;
    write_field_update(ok, writes);
    const Data ok_data = ok.bytes();
    FieldState fresh;
    // The same reader is used after the faulting update, with a fresh state. k = 14 is the last
    // path kept after the 16th was removed.
    read_update(reader, ok_data, fields, fresh);
    EXPECT_EQ(*fresh.get({0, 14, 65535}), FieldValue(std::uint8_t{1}));
}

// The second update writes only field 1. Field 0 keeps true from the first update, so values
// persist in the state while the reader's path slots are overwritten.
TEST(FieldUpdate, ReaderSlotsAreReusedAcrossUpdates) {
    FieldPathReader reader;
    FieldState state;
    BitWriter first;
    write_field_update(first, {{{1}, value::boolean(true)}, {{0}, value::boolean(true)}});
    BitWriter second;
    write_field_update(second, {{{1}, value::boolean(false)}});
    const Data a = first.bytes();
    const Data b = second.bytes();
    read_update(reader, a, {kBool, kBool}, state);
    read_update(reader, b, {kBool, kBool}, state);
    EXPECT_EQ(*state.get({0}), FieldValue(true));
    EXPECT_EQ(*state.get({1}), FieldValue(false));
}

}  // namespace
}  // namespace trevane
