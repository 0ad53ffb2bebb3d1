#include "support/field_path_writer.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

#include "stream/field_path/codec.hpp"

namespace plova::testing {
namespace {

using trevane::FieldPathOp;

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
        heap.push_back(std::make_unique<Node>(Node{std::max(w, 1u), i, nullptr, nullptr}));
        std::push_heap(heap.begin(), heap.end(), later);
    }
    const auto pop = [&] {
        std::pop_heap(heap.begin(), heap.end(), later);
        auto n = std::move(heap.back());
        heap.pop_back();
        return n;
    };
    std::uint32_t next = 40;
    while (heap.size() > 1) {
        auto a = pop();
        auto b = pop();
        const std::uint32_t w = a->weight + b->weight;
        heap.push_back(std::make_unique<Node>(Node{w, next++, std::move(a), std::move(b)}));
        std::push_heap(heap.begin(), heap.end(), later);
    }
    std::array<std::string, 40> codes;
    collect(*pop(), "", codes);
    return codes;
}

std::uint16_t as_index(std::int16_t c) {
    return static_cast<std::uint16_t>(c);
}

}  // namespace

const std::string& field_path_op_code(FieldPathOp op) {
    static const std::array<std::string, 40> codes = build_codes();
    return codes.at(static_cast<std::size_t>(op));
}

void write_field_path_op(BitWriter& out, FieldPathOp op) {
    for (const char c : field_path_op_code(op)) out.boolean(c == '1');
}

FieldPathEncoder& FieldPathEncoder::path(const PathComponents& next) {
    if (next.empty() || next.size() > 7) {
        throw std::invalid_argument("FieldPathEncoder: a path has 1 to 7 components");
    }
    // Every operation yields one path, so each step is exactly one operation.
    const PathComponents& cur = current_;
    const std::size_t n = cur.size();
    const auto same_prefix = [&](std::size_t len) {
        return std::equal(cur.begin(), cur.begin() + static_cast<std::ptrdiff_t>(len),
                          next.begin());
    };
    const auto delta = [](std::int16_t to, std::int16_t from) {
        return static_cast<std::int16_t>(as_index(to) - as_index(from));
    };
    if (next.size() == n && same_prefix(n - 1) && next.back() != cur.back() &&
        delta(next.back(), cur.back()) > 0) {
        const auto d = static_cast<std::uint32_t>(delta(next.back(), cur.back()));
        static constexpr FieldPathOp kInc[] = {FieldPathOp::IncLast1, FieldPathOp::IncLast2,
                                               FieldPathOp::IncLast3, FieldPathOp::IncLast4};
        if (d <= 4) {
            write_field_path_op(out_, kInc[d - 1]);
        } else {
            write_field_path_op(out_, FieldPathOp::IncLastVar);
            out_.ubitvar_field_path(d - 5);
        }
    } else if (next.size() == n + 1 && same_prefix(n)) {
        if (next.back() == 0) {
            write_field_path_op(out_, FieldPathOp::AppendZero);
        } else {
            write_field_path_op(out_, FieldPathOp::AppendVar);
            out_.ubitvar_field_path(as_index(next.back()));
        }
    } else if (next.size() == n + 1 && same_prefix(n - 1) && delta(next[n - 1], cur[n - 1]) == 1) {
        if (next.back() == 0) {
            write_field_path_op(out_, FieldPathOp::IncAppendZero);
        } else {
            write_field_path_op(out_, FieldPathOp::IncAppendVar);
            out_.ubitvar_field_path(as_index(next.back()));
        }
    } else if (next.size() <= n) {
        // Drop to the new length, then move every remaining component.
        write_field_path_op(out_, FieldPathOp::DropManyDeltaAll);
        out_.ubitvar_field_path(static_cast<std::uint32_t>(n - next.size()));
        for (std::size_t i = 0; i < next.size(); ++i) {
            const std::int16_t d = delta(next[i], cur[i]);
            out_.boolean(d != 0);
            if (d != 0) out_.signed_varint32(d);
        }
    } else {
        // Move every current component (by sv + 1), then append the rest.
        write_field_path_op(out_, FieldPathOp::DeltaAllAppendMany);
        for (std::size_t i = 0; i < n; ++i) {
            const std::int16_t d = delta(next[i], cur[i]);
            out_.boolean(d != 0);
            if (d != 0) out_.signed_varint32(d - 1);
        }
        out_.ubitvar(static_cast<std::uint32_t>(next.size() - n));
        for (std::size_t i = n; i < next.size(); ++i) out_.ubitvar_field_path(as_index(next[i]));
    }
    current_ = next;
    return *this;
}

FieldPathEncoder& FieldPathEncoder::finish() {
    write_field_path_op(out_, FieldPathOp::Finish);
    current_ = {-1};
    return *this;
}

void write_field_paths(BitWriter& out, const std::vector<PathComponents>& paths) {
    FieldPathEncoder e(out);
    for (const auto& p : paths) e.path(p);
    e.finish();
}

}  // namespace plova::testing
