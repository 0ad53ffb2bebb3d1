/*
 * Encodes entity field paths as Huffman-coded operations. The codes come from
 * FIELD_PATH_OP_WEIGHTS and are built once on first use. FieldPathEncoder remembers the current
 * path. For each new path it gathers every operation that reaches it in one step, measures each in
 * a scratch writer, and writes the shortest into the output. finish writes the Finish code and
 * resets the current path, so each update starts from the same state.
 */
#include "support/field_path_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

#include "stream/field_path/codec.hpp"

namespace plova::testing {
namespace {

using trevane::FieldPathOp;

// Leaves have an op index below 40 and no children; merged nodes have both children and a value
// from 40 up.
struct Node {
    std::uint32_t weight;
    std::uint32_t value;
    std::unique_ptr<Node> left, right;
};

void collect(const Node& n, const std::string& prefix, std::array<std::string, 40>& out) {
    if (!n.left) {
        out.at(n.value) = prefix;
        return;
    }
    collect(*n.left, prefix + "0", out);
    collect(*n.right, prefix + "1", out);
}

std::array<std::string, 40> build_codes() {
    // The smallest weight comes out first; on equal weights, the larger value.
    const auto later = [](const std::unique_ptr<Node>& a, const std::unique_ptr<Node>& b) {
        return a->weight != b->weight ? a->weight > b->weight : a->value < b->value;
    };
    std::vector<std::unique_ptr<Node>> heap;
    for (std::uint32_t i = 0; i < trevane::FIELD_PATH_OP_WEIGHTS.size(); ++i) {
        const std::uint32_t w = trevane::FIELD_PATH_OP_WEIGHTS[i].weight;
        // A weight of zero is raised to 1 so every op still gets a leaf and a code.
        heap.push_back(std::make_unique<Node>(Node{std::max(w, 1u), i, nullptr, nullptr}));
        std::push_heap(heap.begin(), heap.end(), later);
    }
    const auto pop = [&] {
        std::pop_heap(heap.begin(), heap.end(), later);
        auto n = std::move(heap.back());
        heap.pop_back();
        return n;
    };
    // Merged nodes are numbered from 40 upward, so on equal weights a newer merged node leaves the
    // heap before older ones and before all leaves. This order fixes every code, so changing the
    // tie rule or the numbering changes the bit stream.
    std::uint32_t next = 40;
    while (heap.size() > 1) {
        auto a = pop();
        auto b = pop();
        const std::uint32_t w = a->weight + b->weight;
        // The first node popped, the lighter one, becomes the left child and takes the 0 bit in
        // collect.
        heap.push_back(std::make_unique<Node>(Node{w, next++, std::move(a), std::move(b)}));
        std::push_heap(heap.begin(), heap.end(), later);
    }
    std::array<std::string, 40> codes;
    collect(*pop(), "", codes);
    return codes;
}

// Reads the component as unsigned, so -1 becomes 65535 for deltas and width checks.
std::uint16_t as_index(std::int16_t c) {
    return static_cast<std::uint16_t>(c);
}

}  // namespace

const std::string& field_path_op_code(FieldPathOp op) {
    // A function-local static is initialized once, even with concurrent callers; at() throws for
    // an op value past 39.
    static const std::array<std::string, 40> codes = build_codes();
    return codes.at(static_cast<std::size_t>(op));
}

void write_field_path_op(BitWriter& out, FieldPathOp op) {
    // The code's first character is written first.
    for (const char c : field_path_op_code(op)) out.boolean(c == '1');
}

FieldPathEncoder& FieldPathEncoder::path(const PathComponents& next) {
    if (next.empty() || next.size() > 7) {
        throw std::invalid_argument("FieldPathEncoder: a path has 1 to 7 components");
    }
    // Every operation yields one path, so each step is exactly one operation: of the
    // operations that reach `next` from the current path, the one with the fewest
    // bits (operands included), the earlier candidate on a tie.
    const PathComponents& cur = current_;
    const std::size_t n = cur.size();
    const std::size_t m = next.size();
    // Differences wrap modulo 2^16. From -1 (65535) to 0 gives 0 - 65535, which becomes 1 as
    // int16.
    const auto delta = [](std::int16_t to, std::int16_t from) {
        return static_cast<std::int16_t>(as_index(to) - as_index(from));
    };
    // The same first `len` components.
    const auto same = [&](std::size_t len) {
        // A length longer than either path is false, and length 0 is always true.
        return len <= n && len <= m &&
               std::equal(cur.begin(), cur.begin() + static_cast<std::ptrdiff_t>(len),
                          next.begin());
    };
    const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };

    using Write = std::function<void(BitWriter&)>;
    std::vector<Write> candidates;
    const auto add = [&](FieldPathOp op, Write operands) {
        candidates.push_back([op, operands](BitWriter& w) {
            write_field_path_op(w, op);
            operands(w);
        });
    };
    const auto none = [](BitWriter&) {};
    const auto fpv = [](std::uint32_t v) { return [v](BitWriter& w) { w.ubitvar_field_path(v); }; };
    // The components appended after position `from`, as fpv or 5-bit values.
    const auto tail_fpv = [&](std::size_t from) {
        return [&next, from](BitWriter& w) {
            for (std::size_t i = from; i < next.size(); ++i)
                w.ubitvar_field_path(as_index(next[i]));
        };
    };
    const auto tail_fits5 = [&](std::size_t from) {
        for (std::size_t i = from; i < m; ++i) {
            if (as_index(next[i]) >= 32) return false;
        }
        return true;
    };
    const auto tail_bits5 = [&](std::size_t from) {
        return [&next, from](BitWriter& w) {
            for (std::size_t i = from; i < next.size(); ++i) w.bits(as_index(next[i]), 5);
        };
    };

    // Only the last component moves.
    if (m == n && same(n - 1)) {
        const std::int32_t d = delta(next.back(), cur.back());
        static constexpr FieldPathOp kInc[] = {FieldPathOp::IncLast1, FieldPathOp::IncLast2,
                                               FieldPathOp::IncLast3, FieldPathOp::IncLast4};
        // IncLast1 to IncLast4 carry no operand. Larger moves use IncLastVar with d - 5, so d = 7
        // writes 2. A zero or negative move adds nothing here.
        if (d >= 1 && d <= 4) add(kInc[d - 1], none);
        if (d >= 5) add(FieldPathOp::IncLastVar, fpv(u(d - 5)));
    }
    // The last component moves and one to three more follow.
    if (m > n && m - n <= 3 && same(n - 1)) {
        const std::int32_t d = delta(next[n - 1], cur[n - 1]);
        const std::size_t k = m - n;
        // first is the first appended component.
        const std::uint32_t first = as_index(next[n]);
        if (k == 1) {
            if (d == 0) {
                if (first == 0) add(FieldPathOp::AppendZero, none);
                add(FieldPathOp::AppendVar, tail_fpv(n));
            }
            if (d == 1) {
                if (first == 0) add(FieldPathOp::IncAppendZero, none);
                add(FieldPathOp::IncAppendVar, tail_fpv(n));
            }
            // AddAppendZero also accepts d of 0 or 1, overlapping the cheaper ops above; the size
            // comparison decides between them.
            if (d >= 0 && first == 0) add(FieldPathOp::AddAppendZero, fpv(u(d)));
            // Both operands are biased: d = 5 with first = 3 writes 3 and 2. Bits3 needs both
            // below 8, and Bits4 needs both below 16.
            if (d >= 2 && first >= 1) {
                add(FieldPathOp::AddAppendVar, [=](BitWriter& w) {
                    w.ubitvar_field_path(u(d - 2)).ubitvar_field_path(first - 1);
                });
                if (d - 2 < 8 && first - 1 < 8) {
                    add(FieldPathOp::AddAppendBits3,
                        [=](BitWriter& w) { w.bits(u(d - 2), 3).bits(first - 1, 3); });
                }
                if (d - 2 < 16 && first - 1 < 16) {
                    add(FieldPathOp::AddAppendBits4,
                        [=](BitWriter& w) { w.bits(u(d - 2), 4).bits(first - 1, 4); });
                }
            }
        } else {
            const bool two = k == 2;
            const FieldPathOp var[3] = {
                two ? FieldPathOp::AppendTwoVar : FieldPathOp::AppendThreeVar,
                two ? FieldPathOp::IncAppendTwoVar : FieldPathOp::IncAppendThreeVar,
                two ? FieldPathOp::AddAppendTwoVar : FieldPathOp::AddAppendThreeVar};
            const FieldPathOp bits5[3] = {
                two ? FieldPathOp::AppendTwoBits5 : FieldPathOp::AppendThreeBits5,
                two ? FieldPathOp::IncAppendTwoBits5 : FieldPathOp::IncAppendThreeBits5,
                two ? FieldPathOp::AddAppendTwoBits5 : FieldPathOp::AddAppendThreeBits5};
            // The 5-bit forms need every appended component below 32.
            const bool fits5 = tail_fits5(n);
            // Index d picks the plain form (0) or the incremented form (1).
            if (d == 0 || d == 1) {
                add(var[d], tail_fpv(n));
                if (fits5) add(bits5[d], tail_bits5(n));
            }
            // The move d - 2 goes first as a ubitvar, then the appended components.
            if (d >= 2) {
                const auto tail = tail_fpv(n);
                add(var[2], [=](BitWriter& w) {
                    w.ubitvar(u(d - 2));
                    tail(w);
                });
                if (fits5) {
                    const auto tail5 = tail_bits5(n);
                    add(bits5[2], [=](BitWriter& w) {
                        w.ubitvar(u(d - 2));
                        tail5(w);
                    });
                }
            }
        }
    }
    // AddAppendMany reaches any longer path whose shared last component did not go down, even with
    // more than three appended. It writes the count, the move, then the new components.
    if (m > n && same(n - 1)) {
        const std::int32_t d = delta(next[n - 1], cur[n - 1]);
        if (d >= 0) {
            const auto tail = tail_fpv(n);
            add(FieldPathOp::AddAppendMany, [=](BitWriter& w) {
                w.ubitvar(static_cast<std::uint32_t>(m - n)).ubitvar(u(d));
                tail(w);
            });
        }
    }
    // Shorter, with the new last component moved.
    if (m < n && same(m - 1)) {
        const std::int32_t d = delta(next[m - 1], cur[m - 1]);
        const auto k = static_cast<std::uint32_t>(n - m);
        // DropOneInc and DropOneAdd drop exactly one component, while DropManyInc takes any drop
        // count but only a move of 1.
        if (k == 1 && d == 1) add(FieldPathOp::DropOneInc, none);
        if (k == 1 && d >= 1) add(FieldPathOp::DropOneAdd, fpv(u(d - 1)));
        if (d == 1) add(FieldPathOp::DropManyInc, fpv(k));
    }
    // DropManyAddSigned also covers equal length (k = 0) and any move, negative included, through
    // a signed varint.
    if (m <= n && same(m - 1)) {
        const std::int32_t d = delta(next[m - 1], cur[m - 1]);
        const auto k = static_cast<std::uint32_t>(n - m);
        add(FieldPathOp::DropManyAddSigned,
            [=](BitWriter& w) { w.ubitvar_field_path(k).signed_varint32(d); });
    }
    // Back to one component, grown.
    if (m == 1) {
        // The move is measured from the old first component. d - 1 is stored, so Bits3 holds d
        // from 1 to 8 and Bits6 holds d from 1 to 64.
        const std::int32_t d = delta(next[0], cur[0]);
        if (d == 1) add(FieldPathOp::ResetInc, none);
        if (d >= 1 && d <= 8)
            add(FieldPathOp::ResetAddBits3, [=](BitWriter& w) { w.bits(u(d - 1), 3); });
        if (d >= 1 && d <= 64)
            add(FieldPathOp::ResetAddBits6, [=](BitWriter& w) { w.bits(u(d - 1), 6); });
        if (d >= 1) add(FieldPathOp::ResetAddVar, fpv(u(d - 1)));
    }
    // Same length, same last component, and the one before it up by exactly 1.
    if (m == n && n >= 2 && same(n - 2) && next.back() == cur.back() &&
        delta(next[n - 2], cur[n - 2]) == 1) {
        add(FieldPathOp::IncPenultimate, none);
    }
    // Any change of every component: as long (DeltaAll, DeltaAllBits4), shorter
    // (DropManyDeltaAll) or longer (DeltaAllAppendMany).
    const auto deltas = [&](std::size_t len, std::int32_t bias) {
        return [&cur, &next, len, bias, delta](BitWriter& w) {
            for (std::size_t i = 0; i < len; ++i) {
                const std::int32_t d = delta(next[i], cur[i]);
                w.boolean(d != 0);
                if (d != 0) w.signed_varint32(d - bias);
            }
        };
    };
    if (m == n) {
        add(FieldPathOp::DeltaAll, deltas(n, 0));
        bool small = true;
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t d = delta(next[i], cur[i]);
            // The range -7 to 8 maps to 0 to 15 through d + 7.
            small = small && d >= -7 && d <= 8;
        }
        if (small) {
            add(FieldPathOp::DeltaAllBits4, [&cur, &next, n, delta](BitWriter& w) {
                for (std::size_t i = 0; i < n; ++i) {
                    const std::int32_t d = delta(next[i], cur[i]);
                    w.boolean(d != 0);
                    if (d != 0) w.bits(static_cast<std::uint32_t>(d + 7), 4);
                }
            });
        }
    }
    // One of these two branches always adds a candidate, so candidates is never empty and best
    // always names a real operation.
    if (m <= n) {
        const auto all = deltas(m, 0);
        add(FieldPathOp::DropManyDeltaAll, [=](BitWriter& w) {
            w.ubitvar_field_path(static_cast<std::uint32_t>(n - m));
            all(w);
        });
    } else {
        // Only the n shared components get deltas, biased by 1; the appended count and the new
        // components follow.
        const auto all = deltas(n, 1);
        const auto tail = tail_fpv(n);
        add(FieldPathOp::DeltaAllAppendMany, [=](BitWriter& w) {
            all(w);
            w.ubitvar(static_cast<std::uint32_t>(m - n));
            tail(w);
        });
    }

    std::size_t best = 0;
    std::uint64_t best_bits = UINT64_MAX;
    // Each candidate is written to a throwaway writer only to count its bits. The strict < keeps
    // the earliest candidate on a tie, so the order of the add calls shapes the output.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        BitWriter scratch;
        candidates[i](scratch);
        if (scratch.bit_length() < best_bits) {
            best_bits = scratch.bit_length();
            best = i;
        }
    }
    // The winner runs again into the real stream. This must come before the assignment below,
    // because the candidates read current_ through cur.
    candidates[best](out_);
    current_ = next;
    return *this;
}

FieldPathEncoder& FieldPathEncoder::finish() {
    write_field_path_op(out_, FieldPathOp::Finish);
    // After the reset, the next update's first path is measured from -1, so {0} becomes a move of
    // 1 in its only component.
    current_ = {-1};
    return *this;
}

void write_field_paths(BitWriter& out, const std::vector<PathComponents>& paths) {
    // A single update's path list, closed with Finish.
    FieldPathEncoder e(out);
    for (const auto& p : paths) e.path(p);
    e.finish();
}

}  // namespace plova::testing
