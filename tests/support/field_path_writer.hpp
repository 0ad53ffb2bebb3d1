#pragma once
// Field-path fixtures: the Huffman codes of the 40 path operations and an encoder
// that turns a list of paths into operations on the working path.
//
//   BitWriter w;
//   write_field_paths(w, {{0}, {1}, {4, 2}});  // the operations, then Finish
//
// The code book is built here from the weight table by a separate build of the tree
// (a heap of owned nodes), not taken from the library's compiled one.

#include <cstdint>
#include <string>
#include <vector>

#include "entity/field/path.hpp"
#include "support/bit_writer.hpp"

namespace plova::testing {

using PathComponents = std::vector<std::int16_t>;

// The code of an operation, bits in reading order as '0' and '1'.
const std::string& field_path_op_code(trevane::FieldPathOp op);

// The code alone; operands, if the operation has any, are the caller's to write.
void write_field_path_op(BitWriter& out, trevane::FieldPathOp op);

// Encodes paths one after another, each relative to the one before, starting from the
// working path [-1] of a new update.
class FieldPathEncoder {
public:
    explicit FieldPathEncoder(BitWriter& out) : out_(out) {}

    // One path of 1 to 7 components, as the one operation (each operation yields one
    // path) with the fewest bits among those that reach it from the current path.
    FieldPathEncoder& path(const PathComponents& components);
    FieldPathEncoder& finish();

private:
    BitWriter& out_;
    PathComponents current_{-1};
};

// The paths and Finish.
void write_field_paths(BitWriter& out, const std::vector<PathComponents>& paths);

}  // namespace plova::testing
