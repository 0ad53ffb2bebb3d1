#include "stream/reader/field.hpp"

#include <algorithm>

#include "fault.hpp"

namespace trevane {

namespace {
// The first slots made: enough for most updates of a recording.
constexpr std::size_t kFirstFieldPathSlots = 64;
}  // namespace

void FieldPathReader::grow(std::size_t used, const BitReader& reader) {
    // Past the end of the data every operation reads as IncLast1 and none as Finish,
    // so an update that has run out can only go on to the bound: it ends here already,
    // with the same fault, instead of making thousands of paths first.
    if (capacity_ == kMaxFieldPathsPerUpdate || reader.bits_left() == 0) [[unlikely]] {
        internal_fault("more than 8,192 field paths in one update");
    }
    const std::size_t capacity =
        capacity_ == 0 ? kFirstFieldPathSlots : std::min(2 * capacity_, kMaxFieldPathsPerUpdate);
    auto slots = std::make_unique<FieldPath[]>(capacity);
    std::copy(slots_.get(), slots_.get() + used, slots.get());
    slots_ = std::move(slots);
    capacity_ = capacity;
}

std::size_t FieldPathReader::read_paths(BitReader& reader) {
    const FieldPathCodec& codec = kFieldPathCodec;
    FieldPath path;
    std::size_t n = 0;
    for (;;) {
        const std::uint32_t op = codec.read_op(reader);
        if (op == static_cast<std::uint32_t>(FieldPathOp::Finish)) return n;
        // IncLast1 to IncLast4 (ops 0 to 3) are half of all operations and need no
        // operand: done here, without the call and dispatch of apply_op.
        if (op <= static_cast<std::uint32_t>(FieldPathOp::IncLast4)) {
            auto& c = path.components[path.last];
            c = static_cast<std::int16_t>(static_cast<std::uint16_t>(c + op + 1));
        } else {
            path.apply_op(static_cast<FieldPathOp>(op), reader);
        }
        if (n == capacity_) [[unlikely]] grow(n, reader);
        slots_[n++] = path;
    }
}

void FieldPathReader::read_field_update(BitReader& reader,
                                        std::span<const std::shared_ptr<const Field>> fields,
                                        FieldState& state) {
    const std::size_t n = read_paths(reader);
    std::size_t allocated = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const FieldPath& path = slots_[k];
        // A top-level field reads with its own decoder whatever its model, so most
        // paths need no walk of the layout (the index check is the walk's own).
        const std::uint16_t top = path.index(0);
        const FieldDecoder& decoder =
            path.last == 0 && top < fields.size()
                ? fields[top]->decoder
                : Serializer::find_decoder(fields, path.components, path.last);
        // A value already there in nodes this state holds alone is decoded over: no
        // FieldValue in between, nothing allocated.
        if (FieldValue* value = state.value_alone(path)) {
            decoder.decode_into(reader, *value);
            continue;
        }
        allocated += state.set(path, decoder.decode(reader));
        if (allocated > kMaxSlotsPerUpdate) [[unlikely]] {
            internal_fault("field update allocates more than 1,048,576 state slots");
        }
    }
}

}  // namespace trevane
