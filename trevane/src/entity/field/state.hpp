#pragma once
// Field state: the decoded values of one entity or one instance baseline, as a
// copy-on-write tree of slots.
//
// Each slot holds an optional value and an optional child node (the elements of an
// array, the fields of a nested record); an array's slot holds its element count and
// its child the elements. Nodes are shared: a new entity starts as a copy of its
// class's baseline state, which shares the baseline's top node, and a node is copied
// only on the first write below it while another state still holds it. So creating
// an entity costs one shared reference, and an update copies only the nodes on the
// paths it writes. No node that another state holds is ever changed.
//
// The tree does not depend on what a value is; the entity decoder stores FieldValue.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "entity/field/path.hpp"
#include "entity/field/value.hpp"

namespace trevane {

template <class Value>
class BasicFieldState {
public:
    struct Node;

    struct Slot {
        std::optional<Value> value;
        std::shared_ptr<Node> child;
    };

    // Positions indexed by one path component. An empty slot (no value, no child)
    // fills every position below the highest one written.
    struct Node {
        std::vector<Slot> slots;
    };

    // Stores the value at the path, releasing the value it replaces; the child of the
    // slot written is unchanged. Returns the number of slots this write allocated,
    // appended or copied, so callers can bound what an update may build.
    std::size_t set(const FieldPath& path, Value value) {
        // Most writes replace a top-level value in a top node this state holds alone:
        // no walk, nothing to copy or append.
        if (path.last == 0) [[likely]] {
            Node* top = root_.child.get();
            const std::size_t i = path.index(0);
            if (top != nullptr && i < top->slots.size() && root_.child.use_count() == 1) {
                store(top->slots[i].value, std::move(value));
                return 0;
            }
        }
        return set_walk(path, std::move(value));
    }

    // The value at the path for replacing in place, or null unless a value is stored
    // there and this state holds every node on the way alone; writing through it is
    // then the same as set(path, ...), which would allocate nothing.
    Value* value_alone(const FieldPath& path) {
        Slot* s = &root_;
        for (std::size_t l = 0; l < path.size(); ++l) {
            Node* node = s->child.get();
            const std::size_t i = path.index(l);
            if (node == nullptr || i >= node->slots.size() || s->child.use_count() != 1) {
                return nullptr;
            }
            s = &node->slots[i];
        }
        return s->value ? &*s->value : nullptr;
    }

    // The value at the path (components read as unsigned 16-bit), or null when
    // nothing is stored there.
    const Value* get(std::span<const std::uint16_t> path) const {
        const Slot* s = &root_;
        for (const std::uint16_t i : path) {
            if (!s->child || s->child->slots.size() <= i) return nullptr;
            s = &s->child->slots[i];
        }
        if (path.empty() || !s->value) return nullptr;
        return &*s->value;
    }
    const Value* get(std::initializer_list<std::uint16_t> path) const {
        return get(std::span<const std::uint16_t>(path.begin(), path.size()));
    }
    const Value* get(const FieldPath& path) const {
        std::uint16_t indices[kFieldPathMaxComponents];
        for (std::size_t l = 0; l < path.size(); ++l) indices[l] = path.index(l);
        return get(std::span<const std::uint16_t>(indices, path.size()));
    }

    // The root slot: it never holds a value; its child holds the top-level fields,
    // position i standing for field i of the class's serializer.
    const Slot& root() const { return root_; }
    // The top node, or null while nothing has been stored.
    const Node* top() const { return root_.child.get(); }

    // The slots of every node of the tree, shared ones included: what this state would
    // hold if it shared nothing. Copies of the state carry it; only appending raises it.
    std::size_t slot_count() const { return slot_count_; }

private:
    // The general case of set: walks the path, making, copying and growing nodes.
    std::size_t set_walk(const FieldPath& path, Value&& value) {
        std::size_t allocated = 0;
        Slot* s = &root_;
        for (std::size_t l = 0; l < path.size(); ++l) {
            if (!s->child) {
                s->child = std::make_shared<Node>();
            } else if (s->child.use_count() > 1) {
                // Values are copied (texts included); child nodes are shared one level
                // further down, to be copied in their turn only if written below.
                s->child = std::make_shared<Node>(*s->child);
                allocated += s->child->slots.size();
            }
            std::vector<Slot>& slots = s->child->slots;
            const std::size_t i = path.index(l);
            if (slots.size() <= i) {
                allocated += i + 1 - slots.size();
                slot_count_ += i + 1 - slots.size();
                slots.resize(i + 1);
            }
            s = &slots[i];
        }
        store(s->value, std::move(value));
        return allocated;
    }

    // A value replacing one of the same kind is assigned in place where the value
    // type knows how (FieldValue::replace: no variant dispatch).
    static void store(std::optional<Value>& slot, Value&& value) {
        if constexpr (requires(Value& v) { v.replace(std::move(v)); }) {
            if (slot) {
                slot->replace(std::move(value));
                return;
            }
        }
        slot = std::move(value);
    }

    Slot root_;
    std::size_t slot_count_ = 0;
};

// The state of an entity or of a class's instance baseline.
class FieldState final : public BasicFieldState<FieldValue> {};

}  // namespace trevane
