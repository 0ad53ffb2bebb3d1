// Field paths: the 40 operations on the working path, with their operands read from
// the entity data.

#include "entity/field/path.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fault.hpp"
#include "support/bit_writer.hpp"

namespace trevane {
namespace {

using plova::testing::BitWriter;
using plova::testing::FieldPathForm;
using Components = std::vector<std::int16_t>;

// Builds a FieldPath whose components are the listed values in order, so each case can state its
// starting path as a plain list; last is set to the index of the final component, e.g. {4, 7, 2}
// gives last 2 and {-1} gives last 0.
FieldPath path_of(const Components& c) {
    FieldPath p;
    p.last = c.size() - 1;
    for (std::size_t i = 0; i < c.size(); ++i) p.components[i] = c[i];
    return p;
}

// Copies the components the path's view covers into a vector, so a path can be compared with
// EXPECT_EQ against a list; as the final test shows, a fresh path views as {-1}.
Components components_of(const FieldPath& p) {
    return {p.view().begin(), p.view().end()};
}

// One row of the operation table: the op to apply, the path before it, a writer that lays down
// exactly that op's operands, and the path expected after. name labels both the generated test and
// the printed parameter.
struct OpCase {
    const char* name;
    FieldPathOp op;
    Components before;
    std::function<void(BitWriter&)> operands;
    Components after;
};

// Lets googletest print a failing parameter as its case name instead of dumping the struct's
// fields.
void PrintTo(const OpCase& c, std::ostream* os) {
    *os << c.name;
}

// Operand writer for ops that read nothing; with it the test expects zero bits to be consumed.
void none(BitWriter&) {}

// Parameterised over OpCase, so each table row runs as its own test.
class ApplyOp : public ::testing::TestWithParam<OpCase> {};

// Writes the case's operands, adds guard bits, applies the op to a reader over those bytes, and
// checks both the resulting path and that exactly the operand bits were read. For IncLastVar with
// fpv({10}), the reader must stop right after that one encoded value.
TEST_P(ApplyOp, GivesThePathAndConsumesItsOperands) {
    const OpCase& c = GetParam();
    BitWriter w;
    c.operands(w);
    // Taken before the guard goes in, so it counts operand bits only.
    const std::uint64_t operand_bits = w.bit_length();
    w.bits(0xABCD, 16);  // what follows must stay unread
    // The buffer is whole bytes, so any padding falls after the guard bits.
    const auto data = w.bytes();
    BitReader r(data);
    FieldPath p = path_of(c.before);
    p.apply_op(c.op, r);
    EXPECT_EQ(components_of(p), c.after);
    // Bits consumed are the buffer's total bits minus those left. Counting from the start keeps
    // the padding after the guard out of the sum. Reading too few operands, or reading into the
    // guard, makes this differ even when the path happens to match.
    EXPECT_EQ(8 * data.size() - r.bits_left(), operand_bits);
}

// Turns a list of values into an operand writer that writes each with ubitvar_field_path, in
// order. The list is captured by value, so the writer outlives this call.
const auto fpv = [](std::vector<std::uint32_t> vs) {
    return [vs](BitWriter& w) {
        for (auto v : vs) w.ubitvar_field_path(v);
    };
};

// The rows fix each op's arithmetic. IncLastVar adds the operand plus 5 (3+10+5=18). AddAppendVar
// and AddAppendBits3/4 add the first operand plus 2 and append the second plus 1 (1+7+2=10,
// 5+1=6). DropOneAdd and the ResetAdd forms add the operand plus 1 (4+63+1=68). DropManyInc drops
// as many components as its operand says. Components are 16-bit, so appending 40000 stores
// 40000-65536=-25536. The final lambda names each instance after its case, so names must stay
// unique identifiers.
INSTANTIATE_TEST_SUITE_P(Operations, ApplyOp,
                         ::
                             testing::
                                 Values(
                                     OpCase{"IncLast1", FieldPathOp::IncLast1, {-1}, none, {0}},
                                     OpCase{
                                         "IncLast2", FieldPathOp::IncLast2, {3, 4}, none, {3, 6}},
                                     OpCase{"IncLast3", FieldPathOp::IncLast3, {3}, none, {6}},
                                     OpCase{"IncLast4", FieldPathOp::IncLast4, {3}, none, {7}},
                                     OpCase{"IncLastVar",
                                            FieldPathOp::IncLastVar,
                                            {3},
                                            fpv({10}),
                                            {18}},
                                     OpCase{
                                         "AppendZero", FieldPathOp::AppendZero, {3}, none, {3, 0}},
                                     OpCase{"AppendVar",
                                            FieldPathOp::AppendVar,
                                            {3},
                                            fpv({700}),
                                            {3, 700}},
                                     OpCase{"IncAppendZero",
                                            FieldPathOp::IncAppendZero,
                                            {3},
                                            none,
                                            {4, 0}},
                                     OpCase{"IncAppendVar",
                                            FieldPathOp::IncAppendVar,
                                            {3},
                                            fpv({9}),
                                            {4, 9}},
                                     OpCase{"AddAppendZero",
                                            FieldPathOp::AddAppendZero,
                                            {3},
                                            fpv({9}),
                                            {12, 0}},
                                     OpCase{"AddAppendVar",
                                            FieldPathOp::AddAppendVar,
                                            {1},
                                            fpv({2, 5}),
                                            {5, 6}},
                                     OpCase{"AddAppendBits3",
                                            FieldPathOp::AddAppendBits3,
                                            {1},
                                            [](BitWriter& w) { w.bits(7, 3).bits(5, 3); },
                                            {10, 6}},
                                     OpCase{"AddAppendBits4",
                                            FieldPathOp::AddAppendBits4,
                                            {1},
                                            [](BitWriter& w) { w.bits(15, 4).bits(0, 4); },
                                            {18, 1}},
                                     OpCase{"AppendTwoVar",
                                            FieldPathOp::AppendTwoVar,
                                            {1},
                                            fpv({2, 3}),
                                            {1, 2, 3}},
                                     OpCase{"AppendTwoBits5",
                                            FieldPathOp::AppendTwoBits5,
                                            {1},
                                            [](BitWriter& w) { w.bits(31, 5).bits(4, 5); },
                                            {1, 31, 4}},
                                     OpCase{"AppendThreeVar",
                                            FieldPathOp::AppendThreeVar,
                                            {1},
                                            fpv({2, 3, 40000}),
                                            {1, 2, 3, -25536}},
                                     OpCase{
                                         "AppendThreeBits5",
                                         FieldPathOp::AppendThreeBits5,
                                         {1},
                                         [](BitWriter& w) { w.bits(1, 5).bits(2, 5).bits(3, 5); },
                                         {1, 1, 2, 3}},
                                     OpCase{"IncAppendTwoVar",
                                            FieldPathOp::IncAppendTwoVar,
                                            {1},
                                            fpv({2, 3}),
                                            {2, 2, 3}},
                                     OpCase{"IncAppendTwoBits5",
                                            FieldPathOp::IncAppendTwoBits5,
                                            {1},
                                            [](BitWriter& w) { w.bits(8, 5).bits(9, 5); },
                                            {2, 8, 9}},
                                     OpCase{"IncAppendThreeVar",
                                            FieldPathOp::IncAppendThreeVar,
                                            {1},
                                            fpv({4, 5, 6}),
                                            {2, 4, 5, 6}},
                                     OpCase{
                                         "IncAppendThreeBits5",
                                         FieldPathOp::IncAppendThreeBits5,
                                         {1},
                                         [](BitWriter& w) { w.bits(4, 5).bits(5, 5).bits(6, 5); },
                                         {2, 4, 5, 6}},
                                     OpCase{"AddAppendTwoVar",
                                            FieldPathOp::AddAppendTwoVar,
                                            {1},
                                            [](BitWriter& w) {
                                                // The added operand is a plain ubitvar, while the
                                                // appended ones use the field-path encoding. The
                                                // last component becomes 1+100+2=103, and both
                                                // appends go in unchanged.
                                                w.ubitvar(100)
                                                    .ubitvar_field_path(1)
                                                    .ubitvar_field_path(2);
                                            },
                                            {103, 1, 2}},
                                     OpCase{
                                         "AddAppendTwoBits5",
                                         FieldPathOp::AddAppendTwoBits5,
                                         {1},
                                         [](BitWriter& w) { w.ubitvar(0).bits(1, 5).bits(2, 5); },
                                         {3, 1, 2}},
                                     OpCase{"AddAppendThreeVar",
                                            FieldPathOp::AddAppendThreeVar,
                                            {1},
                                            [](BitWriter& w) {
                                                // The last component becomes 1+1+2=4, and 7, 8 and 9
                                                // are appended as written, each in the field-path
                                                // encoding.
                                                w.ubitvar(1)
                                                    .ubitvar_field_path(7)
                                                    .ubitvar_field_path(8)
                                                    .ubitvar_field_path(9);
                                            },
                                            {4, 7, 8, 9}},
                                     OpCase{"AddAppendThreeBits5",
                                            FieldPathOp::AddAppendThreeBits5,
                                            {1},
                                            [](BitWriter& w) {
                                                // Same result as the Var form, but the three appends
                                                // are read as 5-bit fields.
                                                w.ubitvar(1).bits(7, 5).bits(8, 5).bits(9, 5);
                                            },
                                            {4, 7, 8, 9}},
                                     // The first ubitvar counts the appends, the second is added to
                                     // the last component.
                                     OpCase{"AddAppendMany",
                                            FieldPathOp::AddAppendMany,
                                            {1},
                                            [](BitWriter& w) {
                                                // Count 2, then add 10. The last component becomes
                                                // 1+10=11 with no extra offset, and 5 and 6 are
                                                // appended unchanged. The next two rows use a count
                                                // of 0 and a count of 0x80000000. Both expect
                                                // nothing appended, while the add of 10 is still
                                                // read, as the bit-count check demands.
                                                w.ubitvar(2)
                                                    .ubitvar(10)
                                                    .ubitvar_field_path(5)
                                                    .ubitvar_field_path(6);
                                            },
                                            {11, 5, 6}},
                                     OpCase{"AddAppendManyNone",
                                            FieldPathOp::AddAppendMany,
                                            {1},
                                            [](BitWriter& w) { w.ubitvar(0).ubitvar(10); },
                                            {11}},
                                     OpCase{
                                         "AddAppendManyNegative",
                                         FieldPathOp::AddAppendMany,
                                         {1},
                                         [](BitWriter& w) { w.ubitvar(0x80000000u).ubitvar(10); },
                                         {11}},
                                     OpCase{"DeltaAllAppendMany",
                                            FieldPathOp::DeltaAllAppendMany,
                                            {1, 2},
                                            [](BitWriter& w) {
                                                // Component 0 has its flag set with delta -3, and
                                                // component 1 has its flag clear. This op adds one
                                                // more than the delta, so 1-3+1=-1 while 2 stays. A
                                                // count of 1 then appends 4.
                                                w.boolean(true)
                                                    .signed_varint32(-3)
                                                    .boolean(false)
                                                    .ubitvar(1)
                                                    .ubitvar_field_path(4);
                                            },
                                            {-1, 2, 4}},
                                     OpCase{
                                         "DropOneInc", FieldPathOp::DropOneInc, {2, 5}, none, {3}},
                                     OpCase{"DropOneAdd",
                                            FieldPathOp::DropOneAdd,
                                            {2, 5},
                                            fpv({3}),
                                            {6}},
                                     OpCase{
                                         "ResetInc", FieldPathOp::ResetInc, {4, 7, 2}, none, {5}},
                                     OpCase{"ResetAddVar",
                                            FieldPathOp::ResetAddVar,
                                            {4, 7, 2},
                                            fpv({3}),
                                            {8}},
                                     OpCase{"ResetAddBits3",
                                            FieldPathOp::ResetAddBits3,
                                            {4, 7},
                                            [](BitWriter& w) { w.bits(7, 3); },
                                            {12}},
                                     OpCase{"ResetAddBits6",
                                            FieldPathOp::ResetAddBits6,
                                            {4, 7},
                                            [](BitWriter& w) { w.bits(63, 6); },
                                            {68}},
                                     OpCase{"DropManyInc",
                                            FieldPathOp::DropManyInc,
                                            {4, 7, 2},
                                            fpv({2}),
                                            {5}},
                                     OpCase{"DropManyAddSigned",
                                            FieldPathOp::DropManyAddSigned,
                                            {4, 7, 2},
                                            [](BitWriter& w) {
                                                // Dropping 1 of three components leaves {4, 7}. The
                                                // signed -10 then goes onto the last component:
                                                // 7-10=-3.
                                                w.ubitvar_field_path(1).signed_varint32(-10);
                                            },
                                            {4, -3}},
                                     OpCase{"DropManyDeltaAll",
                                            FieldPathOp::DropManyDeltaAll,
                                            {4, 7, 2},
                                            [](BitWriter& w) {
                                                // Dropping 1 leaves {4, 7}. Then each remaining
                                                // component reads a flag and, when it is set, a
                                                // signed delta: 4+5=9 and 7-7=0. Since the drop
                                                // comes first, only two flags are read.
                                                w.ubitvar_field_path(1)
                                                    .boolean(true)
                                                    .signed_varint32(5)
                                                    .boolean(true)
                                                    .signed_varint32(-7);
                                            },
                                            {9, 0}},
                                     OpCase{"DeltaAll",
                                            FieldPathOp::DeltaAll,
                                            {4, 7},
                                            [](BitWriter& w) {
                                                // Plain DeltaAll adds the delta with no offset.
                                                // Component 0's flag is clear, and component 1
                                                // becomes 7+3=10.
                                                w.boolean(false).boolean(true).signed_varint32(3);
                                            },
                                            {4, 10}},
                                     OpCase{"IncPenultimate",
                                            FieldPathOp::IncPenultimate,
                                            {4, 7},
                                            none,
                                            {5, 7}},
                                     // 1, 1111 (+8) for component 0; 0 for component 1.
                                     OpCase{"DeltaAllBits4",
                                            FieldPathOp::DeltaAllBits4,
                                            {10, 20},
                                            [](BitWriter& w) {
                                                // The 4-bit delta is the field minus 7, so it spans
                                                // -7 to +8. In the next row, a field of 0 gives -7,
                                                // and 10 becomes 3.
                                                w.boolean(true).bits(15, 4).boolean(false);
                                            },
                                            {18, 20}},
                                     OpCase{"DeltaAllBits4Down",
                                            FieldPathOp::DeltaAllBits4,
                                            {10},
                                            [](BitWriter& w) { w.boolean(true).bits(0, 4); },
                                            {3}},
                                     // 16-bit wrap-around in both directions, and through a 31-bit
                                     // operand.
                                     OpCase{
                                         "WrapUp", FieldPathOp::IncLast1, {32767}, none, {-32768}},
                                     OpCase{"WrapDown",
                                            FieldPathOp::DropManyAddSigned,
                                            {-32768},
                                            [](BitWriter& w) {
                                                // Dropping 0 keeps the single component, and
                                                // -32768-1 wraps to 32767 in 16 bits.
                                                w.ubitvar_field_path(0).signed_varint32(-1);
                                            },
                                            {32767}},
                                     OpCase{"WrapWideOperand",
                                            FieldPathOp::IncLastVar,
                                            {0},
                                            [](BitWriter& w) {
                                                // The Bits31 form is requested explicitly, so that
                                                // encoding is covered with the largest value it can
                                                // carry.
                                                w.ubitvar_field_path(0x7FFFFFFF,
                                                                     FieldPathForm::Bits31);
                                            },
                                            {4}},  // 0x7FFFFFFF + 5 keeps its low 16 bits
                                     OpCase{"WrapSignedExtreme",
                                            FieldPathOp::DeltaAll,
                                            {0},
                                            [](BitWriter& w) {
                                                // 0+2147483647 is 0x7FFFFFFF, whose low 16 bits,
                                                // 0xFFFF, read as -1.
                                                w.boolean(true).signed_varint32(2147483647);
                                            },
                                            {-1}},
                                     OpCase{
                                         "WrapSignedExtremePlusOne",
                                         FieldPathOp::DeltaAllAppendMany,
                                         {0},
                                         [](BitWriter& w) {
                                             // DeltaAllAppendMany adds one more, giving
                                             // 2147483647+1=0x80000000, which is past the int32
                                             // range. Its low 16 bits are 0, and the case expects
                                             // that result rather than a throw. A count of 0 then
                                             // appends nothing.
                                             w.boolean(true).signed_varint32(2147483647).ubitvar(0);
                                         },
                                         {0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Like OpCase but with no expected path, since these cases only check that the op throws.
struct FaultCase {
    const char* name;
    FieldPathOp op;
    Components before;
    std::function<void(BitWriter&)> operands;
};

// Each case applies an op whose result would leave the path's bounds, or an op that is not an
// edit, and expects InternalFault. Any append that would make an eighth component throws: one onto
// seven, the second of two onto six, or seven appended to one. Removing every component throws
// too, whether by dropping the only one or by dropping two of two. So does IncPenultimate on a
// single component.
TEST(ApplyOpFaults, PathBoundsAreInternalFaults) {
    // Seven components, the longest path these cases build; one more append would be an eighth.
    const Components seven{0, 1, 2, 3, 4, 5, 6};
    const FaultCase cases[] = {
        {"append to seven components", FieldPathOp::AppendZero, seven, none},
        {"second of two appends", FieldPathOp::AppendTwoVar, {0, 1, 2, 3, 4, 5}, fpv({1, 2})},
        {"drop the only component", FieldPathOp::DropOneInc, {3}, none},
        {"drop one add on one component", FieldPathOp::DropOneAdd, {3}, fpv({1})},
        {"drop more than there are", FieldPathOp::DropManyInc, {3, 4}, fpv({2})},
        {"penultimate of one", FieldPathOp::IncPenultimate, {3}, none},
        {"append many, seven",
         FieldPathOp::DeltaAllAppendMany,
         {0},
         [](BitWriter& w) { w.boolean(false).ubitvar(7); }},
        {"Finish is not an edit", FieldPathOp::Finish, {0}, none},
    };
    // All cases run inside one test, so each expectation carries the case's name. Unlike the table
    // test, the consumed bit count is not checked here.
    for (const FaultCase& c : cases) {
        BitWriter w;
        c.operands(w);
        const auto data = w.bytes();
        // The reader covers exactly the operand bytes, with no guard bits after them.
        BitReader r(data);
        FieldPath p = path_of(c.before);
        EXPECT_THROW(p.apply_op(c.op, r), InternalFault) << c.name;
    }
}

// A default path is one component of -1. index reads a component as an unsigned 16-bit value, so
// -1 gives 65535 and -32768 gives 32768.
TEST(FieldPath, StartsAtMinusOneAndReadsIndicesUnsigned) {
    FieldPath p;
    EXPECT_EQ(components_of(p), Components{-1});
    EXPECT_EQ(p.index(0), 65535);
    p.components[0] = -32768;
    EXPECT_EQ(p.index(0), 32768);
}

}  // namespace
}  // namespace trevane
