#pragma once
// The reading of one entity field update: a run of Huffman-coded path operations
// that edit a working path, ended by Finish, then one value per path in path order.
//
// Performance notes: this runs for every entity of every entity stream and for every
// instance baseline. The paths of an update go into slots kept with the parser, grown
// (up to the bound below) only when an update has more paths than any before it, so
// reading paths allocates nothing once the longest updates have been seen. A top-level
// path takes its field's decoder without a walk of the layout, and a value that is
// there already, in nodes the state holds alone (every update of an entity after its
// first write), is decoded over in place; other values are decoded straight from the
// bit reader and moved into the copy-on-write state.

#include <cstddef>
#include <memory>
#include <span>

#include "entity/field/path.hpp"
#include "entity/field/serializer.hpp"
#include "entity/field/state.hpp"
#include "stream/field_path/codec.hpp"
#include "stream/reader/slice.hpp"

namespace trevane {

// One update holds at most this many paths; one more is an internal fault. A stream
// that runs out before its Finish code reads IncLast1 for ever and ends here.
inline constexpr std::size_t kMaxFieldPathsPerUpdate = 8192;

// The slots one update may allocate in a field state, appended or copied. A few bits
// of path can name index 65,535 and so demand 65,536 empty slots, and 8,192 such paths
// would ask for tens of gigabytes; past this bound (over a million slots, far beyond
// any real entity) the update is an internal fault instead.
inline constexpr std::size_t kMaxSlotsPerUpdate = std::size_t{1} << 20;

class FieldPathReader {
public:
    // No slots yet; the first update makes some.
    FieldPathReader() = default;

    const FieldPathCodec& codec() const { return kFieldPathCodec; }

    // Reads path operations up to and including Finish into the slots and returns how
    // many paths they made; the reader is left just after Finish.
    std::size_t read_paths(BitReader& reader);

    // The slots made so far; the first read_paths() of them hold the last update's
    // paths.
    std::span<const FieldPath> slots() const { return {slots_.get(), capacity_}; }

    // Reads one update (all paths, then all values from the same reader, with no
    // alignment between) into `state`, resolving each path through the class
    // serializer's `fields`. Reports no errors: bounds broken by the data are
    // internal faults, and a fault may leave some values stored.
    void read_field_update(BitReader& reader, std::span<const std::shared_ptr<const Field>> fields,
                           FieldState& state);

private:
    // Makes room for more paths than the `used` ones kept so far, or is the internal
    // fault of an update with more than kMaxFieldPathsPerUpdate of them (also when
    // `reader` is exhausted, as then nothing but the bound can end the update).
    void grow(std::size_t used, const BitReader& reader);

    std::unique_ptr<FieldPath[]> slots_;
    std::size_t capacity_ = 0;
};

}  // namespace trevane
