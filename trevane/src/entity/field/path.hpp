#pragma once
// Field paths: the address of one field in an entity's tree of fields, and the 40
// operations by which an update edits its working path.

#include <array>
#include <cstdint>
#include <span>

#include "stream/reader/slice.hpp"

namespace trevane {

// Numbered by their op (the row of FIELD_PATH_OP_WEIGHTS that gives their code).
enum class FieldPathOp : std::uint8_t {
    IncLast1 = 0,
    IncLast2 = 1,
    IncLast3 = 2,
    IncLast4 = 3,
    IncLastVar = 4,
    AppendZero = 5,
    AppendVar = 6,
    IncAppendZero = 7,
    IncAppendVar = 8,
    AddAppendZero = 9,
    AddAppendVar = 10,
    AddAppendBits3 = 11,
    AddAppendBits4 = 12,
    AppendTwoVar = 13,
    AppendTwoBits5 = 14,
    AppendThreeVar = 15,
    AppendThreeBits5 = 16,
    IncAppendTwoVar = 17,
    IncAppendTwoBits5 = 18,
    IncAppendThreeVar = 19,
    IncAppendThreeBits5 = 20,
    AddAppendTwoVar = 21,
    AddAppendTwoBits5 = 22,
    AddAppendThreeVar = 23,
    AddAppendThreeBits5 = 24,
    AddAppendMany = 25,
    DeltaAllAppendMany = 26,
    DropOneInc = 27,
    DropOneAdd = 28,
    ResetInc = 29,
    ResetAddVar = 30,
    ResetAddBits3 = 31,
    ResetAddBits6 = 32,
    DropManyInc = 33,
    DropManyAddSigned = 34,
    DropManyDeltaAll = 35,
    DeltaAll = 36,
    IncPenultimate = 37,
    DeltaAllBits4 = 38,
    Finish = 39,
};

inline constexpr std::size_t kFieldPathMaxComponents = 7;

// A path of up to seven components, copied by value. Components 0 to `last` form the
// path; the others keep whatever earlier operations left there and are never read.
// Arithmetic on components wraps at 16 bits, and a component used as an index is
// read as unsigned, so -1 stands for 65,535.
struct FieldPath {
    std::uint64_t last = 0;
    // Starting at -1 makes the common first operation, IncLast1, give the path [0].
    std::array<std::int16_t, kFieldPathMaxComponents> components{-1, 0, 0, 0, 0, 0, 0};

    // Component i as an index. Precondition: i <= last.
    std::uint16_t index(std::size_t i) const { return static_cast<std::uint16_t>(components[i]); }
    std::size_t size() const { return static_cast<std::size_t>(last) + 1; }
    std::span<const std::int16_t> view() const { return {components.data(), size()}; }

    // Applies one operation other than Finish, reading its operands from `reader` in
    // the order of its steps. A path that would grow past seven components, drop its
    // first one, or raise a missing penultimate component is an internal fault.
    void apply_op(FieldPathOp op, BitReader& reader);
};

}  // namespace trevane
