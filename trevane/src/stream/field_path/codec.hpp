#pragma once
// The field-path code book. Entity updates send each path operation as a Huffman
// code whose book is never transmitted: it follows from a fixed table of 40 weights,
// so the weights, the way the tree is built from them and its tie-break are part of
// the demo format.
//
// The tree and the 256-entry lookup table are built at compile time. Every frequent
// operation has a code of at most 8 bits and decodes with one table read; only the
// rare long codes and the last few bits of a stream walk the tree bit by bit.

#include <array>
#include <cstdint>

#include "fault.hpp"
#include "stream/reader/slice.hpp"

namespace trevane {

struct FieldPathOpWeight {
    std::uint32_t op;
    std::uint32_t weight;
};

inline constexpr std::size_t kFieldPathOpCount = 40;

// Row i holds op i.
inline constexpr std::array<FieldPathOpWeight, kFieldPathOpCount> FIELD_PATH_OP_WEIGHTS = {{
    {0, 36271}, {1, 10334}, {2, 1375}, {3, 646},    {4, 4128}, {5, 35},    {6, 3},    {7, 521},
    {8, 2942},  {9, 560},   {10, 471}, {11, 10530}, {12, 251}, {13, 0},    {14, 0},   {15, 0},
    {16, 0},    {17, 0},    {18, 0},   {19, 0},     {20, 0},   {21, 0},    {22, 0},   {23, 0},
    {24, 0},    {25, 0},    {26, 310}, {27, 2},     {28, 0},   {29, 1837}, {30, 149}, {31, 300},
    {32, 634},  {33, 0},    {34, 0},   {35, 1},     {36, 76},  {37, 271},  {38, 99},  {39, 25474},
}};

// One node of the code tree. The tree is stored flat, each node at the position of
// its value: leaves 0 to 39 (the rows of the weight table), internal nodes 40 to 78 in
// the order they were made. An internal node names its children by value.
struct HuffmanNode {
    std::uint32_t weight = 0;
    std::uint32_t value = 0;
    bool leaf = true;
    std::uint32_t left_value = 0;
    std::uint32_t right_value = 0;

    constexpr std::uint32_t left() const {
        if (leaf) internal_fault("left child asked of a Huffman leaf");
        return left_value;
    }
    constexpr std::uint32_t right() const {
        if (leaf) internal_fault("right child asked of a Huffman leaf");
        return right_value;
    }
};

inline constexpr std::size_t kHuffmanNodeCount = 2 * kFieldPathOpCount - 1;

struct HuffmanTree {
    std::array<HuffmanNode, kHuffmanNodeCount> nodes{};
    std::uint32_t root = 0;
};

// Entry i decodes every code of `length` bits (at most 8) whose bits, the first read
// in bit 0, equal the low `length` bits of i. Op kNoFieldPathOp marks an entry that
// only begins longer codes; its length means nothing.
struct FieldPathLookupEntry {
    std::uint8_t op = 0;
    std::uint8_t length = 0;
    bool operator==(const FieldPathLookupEntry&) const = default;
};

inline constexpr std::uint8_t kNoFieldPathOp = 255;
using FieldPathLookupTable = std::array<FieldPathLookupEntry, 256>;

class FieldPathCodec {
public:
    constexpr FieldPathCodec() : tree_(build_tree()) {
        for (auto& e : table_) e = {kNoFieldPathOp, 0};
        fill_lookup_table(tree_, tree_.root, table_, 0, 0);
    }

    // The priority order gives out the smallest weight first and, among equal weights,
    // the larger value; values are unique, so the order is total and a plain
    // selection over the live nodes builds the same tree a heap would.
    static constexpr HuffmanTree build_tree() {
        HuffmanTree tree;
        std::array<bool, kHuffmanNodeCount> queued{};
        for (std::uint32_t i = 0; i < kFieldPathOpCount; ++i) {
            const std::uint32_t w = FIELD_PATH_OP_WEIGHTS[i].weight;
            tree.nodes[i] = HuffmanNode{w == 0 ? 1 : w, i, true, 0, 0};
            queued[i] = true;
        }
        std::uint32_t live = kFieldPathOpCount;
        std::uint32_t next_value = kFieldPathOpCount;
        const auto take = [&]() {
            std::uint32_t best = kHuffmanNodeCount;
            for (std::uint32_t v = 0; v < next_value; ++v) {
                if (!queued[v]) continue;
                if (best == kHuffmanNodeCount || tree.nodes[v].weight < tree.nodes[best].weight ||
                    (tree.nodes[v].weight == tree.nodes[best].weight && v > best)) {
                    best = v;
                }
            }
            if (best == kHuffmanNodeCount) internal_fault("empty Huffman queue");
            queued[best] = false;
            --live;
            return best;
        };
        while (live > 1) {
            const std::uint32_t a = take();
            const std::uint32_t b = take();
            tree.nodes[next_value] =
                HuffmanNode{tree.nodes[a].weight + tree.nodes[b].weight, next_value, false, a, b};
            queued[next_value] = true;
            ++live;
            ++next_value;
        }
        tree.root = take();
        return tree;
    }

    // Writes the entries of every leaf under `node` whose code is `depth` bits so far;
    // bit k of `code` is the k-th bit read.
    static constexpr void fill_lookup_table(const HuffmanTree& tree, std::uint32_t node,
                                            FieldPathLookupTable& table, std::uint64_t code,
                                            std::uint8_t depth) {
        while (!tree.nodes[node].leaf) {
            fill_lookup_table(tree, tree.nodes[node].left(), table, code, depth + 1);
            code |= std::uint64_t{1} << depth;
            node = tree.nodes[node].right();
            ++depth;
        }
        if (depth > 8) return;
        const std::uint32_t value = tree.nodes[node].value;
        if (value >= kFieldPathOpCount) internal_fault("Huffman leaf value above 39");
        const auto op = static_cast<std::uint8_t>(FIELD_PATH_OP_WEIGHTS[value].op);
        const std::uint64_t mask = (std::uint64_t{1} << depth) - 1;
        for (std::uint32_t i = 0; i < table.size(); ++i) {
            if ((i & mask) == code) table[i] = {op, depth};
        }
    }

    // Consumes the bits of one code and returns its op (0 to 39). Bits past the end
    // of the data read as zero, so an exhausted stream yields op 0 again and again.
    std::uint32_t read_op(BitReader& reader) const {
        const BitReader::Peek peek = reader.peek_bits(8);
        if (peek.enough) [[likely]] {
            const FieldPathLookupEntry e = table_[peek.value];
            if (e.op != kNoFieldPathOp) [[likely]] {
                reader.skip_peeked(e.length);  // at most the 8 bits held
                return e.op;
            }
        }
        return walk(reader);
    }

    // The bit-by-bit walk from the root that read_op falls back to.
    std::uint32_t walk(BitReader& reader) const {
        const HuffmanNode* node = &tree_.nodes[tree_.root];
        while (!node->leaf) {
            node = &tree_.nodes[reader.read_bool() ? node->right() : node->left()];
        }
        if (node->value >= kFieldPathOpCount) internal_fault("Huffman leaf value above 39");
        return FIELD_PATH_OP_WEIGHTS[node->value].op;
    }

    constexpr const HuffmanTree& tree() const { return tree_; }
    constexpr const FieldPathLookupTable& table() const { return table_; }

private:
    HuffmanTree tree_;
    FieldPathLookupTable table_{};
};

// Built once, at compile time; every parser reads the same code book.
inline constexpr FieldPathCodec kFieldPathCodec{};

static_assert(kFieldPathCodec.tree().root == 78);
static_assert(kFieldPathCodec.tree().nodes[78].weight == 97236);

}  // namespace trevane
