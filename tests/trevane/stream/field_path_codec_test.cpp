// The field-path code book: the codes the weights give, the lookup table, and the
// reading of one operation from a bit stream.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "stream/field_path/codec.hpp"
#include "support/bit_writer.hpp"

namespace trevane {
namespace {

using plova::testing::BitWriter;
using Data = std::vector<std::uint8_t>;

// The code of every operation, bits in reading order, as the format defines them.
const char* const kGoldenCodes[kFieldPathOpCount] = {
    "0",                  // IncLast1
    "1110",               // IncLast2
    "110010",             // IncLast3
    "11011111",           // IncLast4
    "11010",              // IncLastVar
    "110110001101",       // AppendZero
    "110110001100101",    // AppendVar
    "11011010",           // IncAppendZero
    "11000",              // IncAppendVar
    "11011100",           // AddAppendZero
    "11011001",           // AddAppendVar
    "1111",               // AddAppendBits3
    "110110110",          // AddAppendBits4
    "1101100011001000",   // AppendTwoVar
    "11011000110010011",  // AppendTwoBits5
    "11011000110010010",  // AppendThreeVar
    "11011000110011101",  // AppendThreeBits5
    "11011000110011100",  // IncAppendTwoVar
    "11011000110011111",  // IncAppendTwoBits5
    "11011000110011110",  // IncAppendThreeVar
    "11011000110011001",  // IncAppendThreeBits5
    "11011000110011000",  // AddAppendTwoVar
    "11011000110011011",  // AddAppendTwoBits5
    "11011000110011010",  // AddAppendThreeVar
    "1101100011000101",   // AddAppendThreeBits5
    "1101100011000100",   // AddAppendMany
    "110111011",          // DeltaAllAppendMany
    "110110001100001",    // DropOneInc
    "1101100011000111",   // DropOneAdd
    "110011",             // ResetInc
    "110110000",          // ResetAddVar
    "110111010",          // ResetAddBits3
    "11011110",           // ResetAddBits6
    "1101100011000110",   // DropManyInc
    "1101100011000001",   // DropManyAddSigned
    "1101100011000000",   // DropManyDeltaAll
    "11011000111",        // DeltaAll
    "110110111",          // IncPenultimate
    "1101100010",         // DeltaAllBits4
    "10",                 // Finish
};

// An independent build of the tree, as the format describes it: owned nodes and a
// heap that gives out the smallest weight first and the larger value on a tie.
struct RefNode {
    std::uint32_t weight;
    std::uint32_t value;
    std::unique_ptr<RefNode> left, right;
};

std::unique_ptr<RefNode> reference_tree() {
    const auto later = [](const std::unique_ptr<RefNode>& a, const std::unique_ptr<RefNode>& b) {
        if (a->weight != b->weight) return a->weight > b->weight;
        return a->value < b->value;
    };
    std::vector<std::unique_ptr<RefNode>> heap;
    for (std::uint32_t i = 0; i < kFieldPathOpCount; ++i) {
        const std::uint32_t w = FIELD_PATH_OP_WEIGHTS[i].weight;
        heap.push_back(std::make_unique<RefNode>(RefNode{w == 0 ? 1 : w, i, nullptr, nullptr}));
        std::push_heap(heap.begin(), heap.end(), later);
    }
    std::uint32_t next = kFieldPathOpCount;
    const auto pop = [&] {
        std::pop_heap(heap.begin(), heap.end(), later);
        auto n = std::move(heap.back());
        heap.pop_back();
        return n;
    };
    while (heap.size() > 1) {
        auto a = pop();
        auto b = pop();
        const std::uint32_t w = a->weight + b->weight;
        heap.push_back(std::make_unique<RefNode>(RefNode{w, next++, std::move(a), std::move(b)}));
        std::push_heap(heap.begin(), heap.end(), later);
    }
    return pop();
}

void collect_codes(const RefNode& n, const std::string& prefix,
                   std::map<std::uint32_t, std::string>& out) {
    if (!n.left) {
        out[n.value] = prefix;
        return;
    }
    collect_codes(*n.left, prefix + "0", out);
    collect_codes(*n.right, prefix + "1", out);
}

// The codes of the compiled tree, by walking it from the root.
std::map<std::uint32_t, std::string> compiled_codes() {
    std::map<std::uint32_t, std::string> out;
    const HuffmanTree& t = kFieldPathCodec.tree();
    std::vector<std::pair<std::uint32_t, std::string>> todo{{t.root, ""}};
    while (!todo.empty()) {
        auto [v, code] = todo.back();
        todo.pop_back();
        const HuffmanNode& n = t.nodes[v];
        if (n.leaf) {
            out[n.value] = code;
        } else {
            todo.push_back({n.left(), code + "0"});
            todo.push_back({n.right(), code + "1"});
        }
    }
    return out;
}

BitWriter& write_code(BitWriter& w, const std::string& code) {
    for (char c : code) w.boolean(c == '1');
    return w;
}

TEST(FieldPathCodec, TreeGivesTheFormatsCodes) {
    const auto compiled = compiled_codes();
    std::map<std::uint32_t, std::string> reference;
    collect_codes(*reference_tree(), "", reference);
    ASSERT_EQ(compiled.size(), kFieldPathOpCount);
    for (std::uint32_t op = 0; op < kFieldPathOpCount; ++op) {
        EXPECT_EQ(compiled.at(op), kGoldenCodes[op]) << "op " << op;
        EXPECT_EQ(reference.at(op), kGoldenCodes[op]) << "op " << op;
    }
    const HuffmanTree& t = kFieldPathCodec.tree();
    EXPECT_EQ(t.root, 78u);
    EXPECT_EQ(t.nodes[t.root].weight, 97236u);
    // The tie-break among the weight-1 leaves: 35 and 34 go first, under node 40.
    EXPECT_EQ(t.nodes[40].left(), 35u);
    EXPECT_EQ(t.nodes[40].right(), 34u);
}

TEST(FieldPathCodec, LookupTableMatchesARegeneratedOne) {
    // Regenerated from the golden codes: entry i holds the code of at most 8 bits that
    // the low bits of i spell, first-read bit in bit 0.
    FieldPathLookupTable expected;
    for (auto& e : expected) e = {kNoFieldPathOp, 0};
    for (std::uint32_t op = 0; op < kFieldPathOpCount; ++op) {
        const std::string code = kGoldenCodes[op];
        if (code.size() > 8) continue;
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < code.size(); ++k) bits |= (code[k] == '1' ? 1u : 0u) << k;
        const std::uint32_t mask = (1u << code.size()) - 1;
        for (std::uint32_t i = 0; i < 256; ++i) {
            if ((i & mask) == bits) {
                expected[i] = {static_cast<std::uint8_t>(op),
                               static_cast<std::uint8_t>(code.size())};
            }
        }
    }
    std::vector<std::uint32_t> unset;
    for (std::uint32_t i = 0; i < 256; ++i) {
        const FieldPathLookupEntry got = kFieldPathCodec.table()[i];
        if (got.op == kNoFieldPathOp) {
            unset.push_back(i);
            EXPECT_EQ(expected[i].op, kNoFieldPathOp) << "entry " << i;
        } else {
            EXPECT_EQ(got, expected[i]) << "entry " << i;
        }
    }
    EXPECT_EQ(unset, (std::vector<std::uint32_t>{27, 187, 219}));
}

TEST(FieldPathCodec, ReadsEveryCodeAtAnyBitOffset) {
    // Each code after 0 to 7 filler bits and followed by plenty of data (the table
    // path for short codes), and each code alone at the very end (the walk).
    for (std::uint32_t op = 0; op < kFieldPathOpCount; ++op) {
        for (unsigned offset = 0; offset < 8; ++offset) {
            for (bool tail : {true, false}) {
                BitWriter w;
                w.bits(0x5A & ((1u << offset) - 1), offset);
                write_code(w, kGoldenCodes[op]);
                if (tail) w.bits(0xFFFFFFFF, 32).bits(0xFFFFFFFF, 32);
                const Data data = w.bytes();
                BitReader r(data);
                r.skip_bits(offset);
                EXPECT_EQ(kFieldPathCodec.read_op(r), op) << "op " << op << " offset " << offset;
                const std::uint64_t consumed = 8 * data.size() - r.bits_left();
                EXPECT_EQ(consumed, offset + std::string(kGoldenCodes[op]).size())
                    << "op " << op << " offset " << offset << " tail " << tail;
            }
        }
    }
}

TEST(FieldPathCodec, UnsetEntriesWalkTheTree) {
    // 110110001101 (AppendZero) begins with the unset byte 27.
    BitWriter w;
    write_code(w, "110110001101");
    w.bits(0, 20);
    const Data data = w.bytes();
    ASSERT_EQ(data[0], 27);
    BitReader r(data);
    EXPECT_EQ(kFieldPathCodec.read_op(r), 5u);
    EXPECT_EQ(8 * data.size() - r.bits_left(), 12u);
}

TEST(FieldPathCodec, EndOfDataCompletesCodesWithZeros) {
    // The last two bits of the data are 1, 1: the walk goes on with zeros, and 11000
    // is IncAppendVar; an exhausted stream then gives IncLast1 over and over.
    BitWriter w;
    w.bits(0, 6).boolean(true).boolean(true);
    const Data tail = w.bytes();
    BitReader t(tail);
    t.skip_bits(6);
    EXPECT_EQ(kFieldPathCodec.read_op(t), 8u);
    EXPECT_FALSE(t.has_byte_left());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(kFieldPathCodec.read_op(t), 0u);

    // Finish (10) as the last two bits of the data.
    BitWriter f;
    f.bits(0, 6).boolean(true).boolean(false);
    const Data fin = f.bytes();
    BitReader fr(fin);
    fr.skip_bits(6);
    EXPECT_EQ(kFieldPathCodec.read_op(fr), 39u);
}

TEST(FieldPathCodec, ChildOfALeafIsAnInternalFault) {
    const HuffmanNode& leaf = kFieldPathCodec.tree().nodes[0];
    EXPECT_THROW((void)leaf.left(), InternalFault);
    EXPECT_THROW((void)leaf.right(), InternalFault);
}

}  // namespace
}  // namespace trevane
