#pragma once
// Entity-stream fixtures: field updates (paths, Finish, values) and the entries of a
// PacketEntities message, with the records that carry them.
//
//   using namespace plova::testing;
//   EntityStreamWriter s;
//   s.create(3, /*class_id=*/1, /*class_id_bits=*/2, /*serial=*/77,
//            {{{0}, field_value::signed32(100)}, {{4, 0}, field_value::unsigned8(9)}})
//    .update(5, {})
//    .remove(3);
//   const Bytes record = packet_entities_record(s.entries(), s.bytes());
//
// The writer checks nothing about the entities themselves, so a fixture can create on a
// live slot, update a free one or name a class that does not exist.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "entity/field/state.hpp"
#include "support/bit_writer.hpp"
#include "support/field_path_writer.hpp"
#include "support/field_value_writer.hpp"
#include "support/proto_writer.hpp"

namespace plova::testing {

struct FieldWrite {
    PathComponents path;
    EncodedValue value;
};

// One update: the paths in order, Finish, then each value in the same order.
void write_field_update(BitWriter& out, const std::vector<FieldWrite>& fields);
// The same as its own bytes (an instance baseline).
Bytes field_update_bytes(const std::vector<FieldWrite>& fields);

class EntityStreamWriter {
public:
    EntityStreamWriter& update(std::int64_t index, const std::vector<FieldWrite>& fields);
    EntityStreamWriter& leave(std::int64_t index);
    EntityStreamWriter& create(std::int64_t index, std::uint32_t class_id,
                               std::uint32_t class_id_bits, std::uint32_t serial,
                               const std::vector<FieldWrite>& fields);
    // Delete (a keyword in C++).
    EntityStreamWriter& remove(std::int64_t index);

    // An entry header alone: the ubitvar step (index - previous index - 1, wrapping in
    // 32 bits) and the 2-bit kind. What follows is the caller's.
    EntityStreamWriter& header(std::int64_t index, std::uint32_t kind);

    BitWriter& bits() { return out_; }
    Bytes bytes() const { return out_.bytes(); }
    std::int32_t entries() const { return entries_; }

private:
    BitWriter out_;
    std::int64_t index_ = -1;
    std::int32_t entries_ = 0;
};

// CSvcMsgPacketEntities with updated_entries (field 2) and entity_data (field 7); an
// absent argument leaves the field out.
Bytes packet_entities_record(std::optional<std::int32_t> updated_entries,
                             std::optional<Bytes> entity_data);

// CDemoClassInfo: one ClassT (class_id 1, network_name 2) per entry, absent parts left
// out.
struct ClassEntry {
    std::optional<std::int32_t> id;
    std::optional<std::string> name;
};
Bytes class_info_record(const std::vector<ClassEntry>& classes);

// CSvcMsgServerInfo with max_classes (field 11) alone.
Bytes server_info_record(std::int32_t max_classes);

// A CSvcMsgCreateStringTable of the table "instancebaseline" with one appended row per
// (key, value): the key is the class id as text, the value its baseline bytes.
Bytes instance_baseline_table(const std::vector<std::pair<std::string, Bytes>>& rows);

// Every value of a state in path order, as "[0]=Signed32(100) [1,3]=Unsigned8(9)".
std::string field_state_text(const trevane::FieldState& state);

}  // namespace plova::testing
