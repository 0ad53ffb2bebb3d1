#include "entity/field/serializer.hpp"

#include <string>

#include "fault.hpp"

namespace trevane {

const Serializer* FieldModel::nested() const {
    if (const auto* t = std::get_if<NestedTable>(&value)) return t->serializer.get();
    if (const auto* p = std::get_if<Pointer>(&value)) return p->serializer.get();
    return nullptr;
}

namespace {

// Field lists whose release was deferred by a Serializer destroyed while another one
// was being destroyed on this thread; the outermost destructor frees them in a loop.
struct ReleaseQueue {
    bool draining = false;
    std::vector<FieldList> pending;
};
thread_local ReleaseQueue release_queue;

}  // namespace

Serializer::~Serializer() {
    ReleaseQueue& q = release_queue;
    if (q.draining) {
        if (!fields.empty()) q.pending.push_back(std::move(fields));
        return;
    }
    q.draining = true;
    FieldList list = std::move(fields);
    for (;;) {
        // Dropping the fields may destroy nested serializers; they queue their own
        // lists instead of freeing them here.
        list.clear();
        if (q.pending.empty()) break;
        list = std::move(q.pending.back());
        q.pending.pop_back();
    }
    q.draining = false;
}

const FieldDecoder& Serializer::find_decoder(std::span<const std::shared_ptr<const Field>> fields,
                                             std::span<const std::int16_t, 7> components,
                                             std::uint64_t last) {
    if (last > 6) [[unlikely]] {
        internal_fault("field path longer than seven components");
    }
    const auto index = [&](std::uint64_t i) { return static_cast<std::uint16_t>(components[i]); };
    const auto field_at = [](std::span<const std::shared_ptr<const Field>> list,
                             std::uint16_t n) -> const Field& {
        if (n >= list.size()) [[unlikely]] {
            internal_fault("field path index " + std::to_string(n) + " beyond " +
                           std::to_string(list.size()) + " fields");
        }
        return *list[n];
    };

    std::uint64_t i = 0;
    const Field* f = &field_at(fields, index(0));
    for (;;) {
        switch (f->model.kind()) {
            case FieldModel::Kind::Simple:
            case FieldModel::Kind::FixedArray:
                return f->decoder;
            case FieldModel::Kind::VariableArray:
                if (i + 1 == last) {
                    return std::get_if<FieldModel::VariableArray>(&f->model.value)->element;
                }
                return f->decoder;
            case FieldModel::Kind::NestedTable: {
                if (i + 1 >= last) return f->decoder;
                // Component i + 1 is the element number, which the layout does not need.
                i += 2;
                const auto& nested = *std::get_if<FieldModel::NestedTable>(&f->model.value);
                f = &field_at(nested.serializer->fields, index(i));
                break;
            }
            case FieldModel::Kind::Pointer: {
                if (i >= last) return f->decoder;
                i += 1;
                const auto& nested = *std::get_if<FieldModel::Pointer>(&f->model.value);
                f = &field_at(nested.serializer->fields, index(i));
                break;
            }
        }
    }
}

}  // namespace trevane
