/*
 * Builds bit-level and protobuf fixtures for entity streams. A field update is written through a
 * FieldPathEncoder: all paths, then Finish, then each value. EntityStreamWriter keeps one bit
 * stream, the last entry index and an entry count, so its entries() and bytes() can go straight
 * into packet_entities_record. The other helpers wrap class info, server info and the instance
 * baseline table, and field_state_text renders a FieldState so tests can compare it with the
 * expected values.
 */
#include "support/entity_writer.hpp"

#include <stdexcept>

#include "support/string_table_writer.hpp"

namespace plova::testing {

void write_field_update(BitWriter& out, const std::vector<FieldWrite>& fields) {
    // A fresh encoder per update; an empty field list writes only the Finish code and no values.
    FieldPathEncoder paths(out);
    for (const FieldWrite& f : fields) paths.path(f.path);
    paths.finish();
    for (const FieldWrite& f : fields) f.value.write(out);
}

Bytes field_update_bytes(const std::vector<FieldWrite>& fields) {
    BitWriter w;
    write_field_update(w, fields);
    return w.bytes();
}

EntityStreamWriter& EntityStreamWriter::header(std::int64_t index, std::uint32_t kind) {
    if (kind > 3) throw std::invalid_argument("EntityStreamWriter: kind above 3");
    // index_ starts at -1, so a first entry at 0 gives step 0, and index 5 after index 3 gives
    // step 1. Repeating or going back makes the step negative, which throws before any bit is
    // written.
    const std::int64_t step = index - index_ - 1;
    if (step < 0) throw std::invalid_argument("EntityStreamWriter: entries go forward");
    out_.ubitvar(static_cast<std::uint32_t>(step)).bits(kind, 2);
    index_ = index;
    ++entries_;
    return *this;
}

EntityStreamWriter& EntityStreamWriter::update(std::int64_t index,
                                               const std::vector<FieldWrite>& fields) {
    header(index, 0);
    write_field_update(out_, fields);
    return *this;
}

EntityStreamWriter& EntityStreamWriter::leave(std::int64_t index) {
    return header(index, 1);
}

EntityStreamWriter& EntityStreamWriter::create(std::int64_t index, std::uint32_t class_id,
                                               std::uint32_t class_id_bits, std::uint32_t serial,
                                               const std::vector<FieldWrite>& fields) {
    header(index, 2);
    // The class id takes the caller's width, the serial 17 bits, then a zero varint32, then the
    // create's fields as one update.
    out_.bits(class_id, class_id_bits).bits(serial, 17).varint32(0);
    write_field_update(out_, fields);
    return *this;
}

EntityStreamWriter& EntityStreamWriter::remove(std::int64_t index) {
    return header(index, 3);
}

Bytes packet_entities_record(std::optional<std::int32_t> updated_entries,
                             std::optional<Bytes> entity_data) {
    ProtoWriter w;
    // Fields 1 and 12 go into every record with fixed values; only fields 2 and 7 depend on the
    // arguments.
    w.int32_field(1, 8192);  // max_entries: not read
    if (updated_entries) w.int32_field(2, *updated_entries);
    if (entity_data) w.bytes_field(7, *entity_data);
    w.int32_field(12, 1);  // server_tick: not read
    return w.bytes();
}

Bytes class_info_record(const std::vector<ClassEntry>& classes) {
    ProtoWriter w;
    for (const ClassEntry& c : classes) {
        ProtoWriter one;
        if (c.id) one.int32_field(1, *c.id);
        if (c.name) one.string_field(2, *c.name);
        // Field 3 is written even when id and name are left out, so an entry is never an empty
        // message.
        one.string_field(3, "table_unread");
        w.message_field(1, one);
    }
    return w.bytes();
}

Bytes server_info_record(std::int32_t max_classes) {
    return ProtoWriter().int32_field(11, max_classes).bytes();
}

Bytes instance_baseline_table(const std::vector<std::pair<std::string, Bytes>>& rows) {
    using namespace entry_part;
    EntryStreamWriter w;
    for (const auto& [k, v] : rows) w.entry(next_index(), key(k), value(v));
    // num_entries is the row count, one entry having been written per row.
    return CreateStringTable{.name = "instancebaseline",
                             .num_entries = static_cast<std::int32_t>(rows.size()),
                             .string_data = w.bytes()}
        .record();
}

namespace {

using Slot = trevane::FieldState::Slot;

void append_values(const Slot& slot, std::string& prefix, std::string& out) {
    // A slot without a child state has no descendants; the caller's loop has already printed its
    // own value.
    if (!slot.child) return;
    const auto& slots = slot.child->slots;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const std::size_t mark = prefix.size();
        // The prefix grows by this slot's index and is cut back to mark after the subtree, so slot
        // 3 under slot 1 reads "1,3" while the next sibling of 1 reads "2".
        prefix += (prefix.empty() ? "" : ",") + std::to_string(i);
        // A slot's own value comes before its descendants', which gives path order.
        if (slots[i].value) {
            out += (out.empty() ? "[" : " [") + prefix + "]=" + slots[i].value->to_string();
        }
        append_values(slots[i], prefix, out);
        prefix.resize(mark);
    }
}

}  // namespace

std::string field_state_text(const trevane::FieldState& state) {
    std::string prefix, out;
    append_values(state.root(), prefix, out);
    return out;
}

}  // namespace plova::testing
