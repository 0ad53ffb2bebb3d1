/*
 * Applies one field-path operation to a FieldPath by editing its components array and its `last`
 * index, reading any operands from the same BitReader in the order each operation's steps stand. A
 * short-lived Editor binds the path and reader for one call and offers the steps: add to the last
 * component, append a new one, drop trailing components, reset to the first, and a flagged delta
 * pass over all components. Every stored sum wraps at 16 bits. An append beyond the component
 * limit, a drop past the first component, a missing penultimate component or a Finish op faults.
 */
#include "entity/field/path.hpp"

#include "fault.hpp"

namespace trevane {
namespace {

// All component arithmetic is done in unsigned 32 bits and reduced to the low 16
// bits when stored, which is the 16-bit two's-complement wrap-around without any
// signed overflow.
std::int16_t wrap(std::uint32_t v) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
}

// Holds references to the path and reader for one apply_op call; each operand reader consumes bits
// at the moment it is called, so the order of calls is the order of bits in the stream.
struct Editor {
    FieldPath& p;
    BitReader& r;

    std::uint32_t fpv() { return r.read_ubitvar_field_path(); }
    std::uint32_t ubv() { return r.read_ubitvar(); }
    // The signed value is cast to unsigned so that a negative delta adds as its two's complement:
    // -3 becomes 0xFFFFFFFD, and 5 plus that keeps 2 in the low 16 bits.
    std::uint32_t sv() { return static_cast<std::uint32_t>(r.read_signed_varint32()); }
    std::uint32_t bits(std::uint32_t n) { return r.read_bits(n); }

    void add(std::uint32_t v) {
        auto& c = p.components[p.last];
        // The component is read back as unsigned 16 bits before adding, so -1 becomes 65535, and
        // adding 2 gives 65537, which wrap stores as 1.
        c = wrap(static_cast<std::uint32_t>(static_cast<std::uint16_t>(c)) + v);
    }
    void append(std::uint32_t v) {
        // Faults before writing when `last` already indexes the final slot, so the array is never
        // written past its end; operands above 65535 keep only their low 16 bits.
        if (p.last >= kFieldPathMaxComponents - 1) {
            internal_fault("field path longer than seven components");
        }
        ++p.last;
        p.components[p.last] = wrap(v);
    }
    void drop(std::uint32_t k) {
        // Dropping exactly `last` components leaves only component 0; no drop can remove it.
        if (k > p.last) internal_fault("field path drop past its first component");
        p.last -= k;
    }
    // Component 0 keeps its value; the values stored beyond it are left in the array but no longer
    // count.
    void reset() { p.last = 0; }
    // each(i: if bool then c[i] += delta()), the operand read only for set bits.
    template <class Delta>
    void each(Delta delta) {
        // One flag is read per component, first to last inclusive, and a delta operand follows a
        // flag only when it is set, so flags and operands interleave.
        for (std::uint64_t i = 0; i <= p.last; ++i) {
            if (r.read_bool()) {
                auto& c = p.components[i];
                c = wrap(static_cast<std::uint32_t>(static_cast<std::uint16_t>(c)) + delta());
            }
        }
    }
};

}  // namespace

void FieldPath::apply_op(FieldPathOp op, BitReader& reader) {
    Editor e{*this, reader};
    // Every operand is read where its step stands, left to right: an operand named
    // twice in a step list is read twice.
    switch (op) {
        case FieldPathOp::IncLast1:
            e.add(1);
            break;
        case FieldPathOp::IncLast2:
            e.add(2);
            break;
        case FieldPathOp::IncLast3:
            e.add(3);
            break;
        case FieldPathOp::IncLast4:
            e.add(4);
            break;
        case FieldPathOp::IncLastVar:
            // An operand of 0 adds 5.
            e.add(e.fpv() + 5);
            break;
        case FieldPathOp::AppendZero:
            e.append(0);
            break;
        case FieldPathOp::AppendVar:
            e.append(e.fpv());
            break;
        case FieldPathOp::IncAppendZero:
            e.add(1);
            e.append(0);
            break;
        case FieldPathOp::IncAppendVar:
            e.add(1);
            e.append(e.fpv());
            break;
        case FieldPathOp::AddAppendZero:
            e.add(e.fpv());
            e.append(0);
            break;
        case FieldPathOp::AddAppendVar:
            // Two field-path varints: the first (+2) goes to the current last component before the
            // append moves `last`; operands 0 and 0 add 2, then append 1.
            e.add(e.fpv() + 2);
            e.append(e.fpv() + 1);
            break;
        case FieldPathOp::AddAppendBits3:
            e.add(e.bits(3) + 2);
            e.append(e.bits(3) + 1);
            break;
        case FieldPathOp::AddAppendBits4:
            e.add(e.bits(4) + 2);
            e.append(e.bits(4) + 1);
            break;
        case FieldPathOp::AppendTwoVar:
            e.append(e.fpv());
            e.append(e.fpv());
            break;
        case FieldPathOp::AppendTwoBits5:
            e.append(e.bits(5));
            e.append(e.bits(5));
            break;
        case FieldPathOp::AppendThreeVar:
            e.append(e.fpv());
            e.append(e.fpv());
            e.append(e.fpv());
            break;
        case FieldPathOp::AppendThreeBits5:
            e.append(e.bits(5));
            e.append(e.bits(5));
            e.append(e.bits(5));
            break;
        case FieldPathOp::IncAppendTwoVar:
            e.add(1);
            e.append(e.fpv());
            e.append(e.fpv());
            break;
        case FieldPathOp::IncAppendTwoBits5:
            e.add(1);
            e.append(e.bits(5));
            e.append(e.bits(5));
            break;
        case FieldPathOp::IncAppendThreeVar:
            e.add(1);
            e.append(e.fpv());
            e.append(e.fpv());
            e.append(e.fpv());
            break;
        case FieldPathOp::IncAppendThreeBits5:
            e.add(1);
            e.append(e.bits(5));
            e.append(e.bits(5));
            e.append(e.bits(5));
            break;
        case FieldPathOp::AddAppendTwoVar:
            // The add operand here is a plain ubitvar, not the field-path varint used for the
            // appended components.
            e.add(e.ubv() + 2);
            e.append(e.fpv());
            e.append(e.fpv());
            break;
        case FieldPathOp::AddAppendTwoBits5:
            e.add(e.ubv() + 2);
            e.append(e.bits(5));
            e.append(e.bits(5));
            break;
        case FieldPathOp::AddAppendThreeVar:
            e.add(e.ubv() + 2);
            e.append(e.fpv());
            e.append(e.fpv());
            e.append(e.fpv());
            break;
        case FieldPathOp::AddAppendThreeBits5:
            e.add(e.ubv() + 2);
            e.append(e.bits(5));
            e.append(e.bits(5));
            e.append(e.bits(5));
            break;
        case FieldPathOp::AddAppendMany: {
            // The count is signed here: 2^31 or more appends nothing. Any count above
            // six faults at the seventh append, so the loop is short whatever it says.
            const auto m = static_cast<std::int32_t>(e.ubv());
            e.add(e.ubv());
            for (std::int32_t i = 0; i < m; ++i) e.append(e.fpv());
            break;
        }
        case FieldPathOp::DeltaAllAppendMany: {
            // The flagged deltas apply only to components present before the appends; each delta
            // is the signed varint plus 1.
            e.each([&] { return e.sv() + 1; });
            const std::uint32_t m = e.ubv();
            for (std::uint32_t i = 0; i < m; ++i) e.append(e.fpv());
            break;
        }
        case FieldPathOp::DropOneInc:
            e.drop(1);
            e.add(1);
            break;
        case FieldPathOp::DropOneAdd:
            e.drop(1);
            e.add(e.fpv() + 1);
            break;
        case FieldPathOp::ResetInc:
            e.reset();
            e.add(1);
            break;
        case FieldPathOp::ResetAddVar:
            e.reset();
            e.add(e.fpv() + 1);
            break;
        case FieldPathOp::ResetAddBits3:
            e.reset();
            e.add(e.bits(3) + 1);
            break;
        case FieldPathOp::ResetAddBits6:
            e.reset();
            e.add(e.bits(6) + 1);
            break;
        case FieldPathOp::DropManyInc:
            e.drop(e.fpv());
            e.add(1);
            break;
        case FieldPathOp::DropManyAddSigned:
            e.drop(e.fpv());
            // A negative operand subtracts through the 16-bit wrap.
            e.add(e.sv());
            break;
        case FieldPathOp::DropManyDeltaAll:
            e.drop(e.fpv());
            e.each([&] { return e.sv(); });
            break;
        case FieldPathOp::DeltaAll:
            e.each([&] { return e.sv(); });
            break;
        case FieldPathOp::IncPenultimate:
            // Edits the component before the last directly, leaving `last` unchanged; a
            // one-component path has none.
            if (last == 0) internal_fault("field path has no penultimate component");
            components[last - 1] = wrap(
                static_cast<std::uint32_t>(static_cast<std::uint16_t>(components[last - 1])) + 1);
            break;
        case FieldPathOp::DeltaAllBits4:
            // Unsigned arithmetic: codes 0 to 15 give deltas -7 to 8 after the wrap; code 3 adds
            // 0xFFFFFFFC, that is -4.
            e.each([&] { return e.bits(4) - 7; });
            break;
        case FieldPathOp::Finish:
            internal_fault("Finish applied as a field path operation");
    }
}

}  // namespace trevane
