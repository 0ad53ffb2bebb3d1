#pragma once
// Builds the flattened-serializer message of a SendTables command: the symbol table,
// the flattened fields and the serializers that list them.
//
//   SerializerWriter w;
//   const auto health = w.field({.type = "int32", .name = "m_iHealth"});
//   const auto origin = w.field({.type = "Vector", .name = "m_vecOrigin",
//                                .bit_count = 0, .encoder = "coord"});
//   w.serializer({.name = "CBaseEntity", .fields = {health, origin}});
//   demo.command(demo_kind::kSendTables, 0, w.send_tables());
//
// Texts become symbols, interned in first-use order. Every attribute left unset is
// absent from its record. The raw *_sym members write a symbol index as given instead
// of a text (an index outside the table, say) and win over the text.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/proto_writer.hpp"

namespace plova::testing {

// One ProtoFlattenedSerializerFieldT.
struct FieldSpec {
    std::optional<std::string> type{};  // var_type_sym
    std::optional<std::string> name{};  // var_name_sym
    std::optional<std::int32_t> bit_count{};
    std::optional<float> low_value{};
    std::optional<float> high_value{};
    std::optional<std::int32_t> encode_flags{};
    std::optional<std::string> serializer{};  // field_serializer_name_sym
    std::optional<std::string> send_node{};   // send_node_sym
    std::optional<std::string> encoder{};     // var_encoder_sym
    std::optional<std::int32_t> type_sym{};
    std::optional<std::int32_t> name_sym{};
    std::optional<std::int32_t> serializer_sym{};
    std::optional<std::int32_t> send_node_sym{};
    std::optional<std::int32_t> encoder_sym{};
    std::optional<std::int32_t> serializer_version{};  // decoded, never read
};

// One ProtoFlattenedSerializerT.
struct SerializerSpec {
    std::optional<std::string> name{};   // serializer_name_sym
    std::vector<std::int32_t> fields{};  // fields_index
    std::optional<std::int32_t> name_sym{};
    std::optional<std::int32_t> version = 0;
    bool packed = true;  // fields_index as one packed run, else one entry per index
};

class SerializerWriter {
public:
    // The index of a symbol, added at the end of the table on first use.
    std::int32_t symbol(std::string_view text);
    // Appends a flattened field; returns its index.
    std::int32_t field(const FieldSpec& spec);
    SerializerWriter& serializer(const SerializerSpec& spec);

    std::size_t field_count() const { return fields_.size(); }
    const std::vector<std::string>& symbols() const { return symbols_; }

    // The CSvcMsgFlattenedSerializer record.
    Bytes message() const;
    // The CDemoSendTables payload: data = varint length of the message, the message.
    Bytes send_tables() const;

private:
    std::vector<std::string> symbols_;
    std::map<std::string, std::int32_t, std::less<>> symbol_index_;
    std::vector<ProtoWriter> fields_;
    std::vector<ProtoWriter> serializers_;
};

// A CDemoSendTables payload whose data is the varint `length`, then `message`, then
// `trailing`: for lengths that disagree with what follows.
Bytes send_tables_payload(std::uint32_t length, std::span<const std::uint8_t> message,
                          std::span<const std::uint8_t> trailing = {});
// The same with the message's own length.
Bytes send_tables_payload(std::span<const std::uint8_t> message);

// A SendTables of the size and shape of a real recording's (several hundred fields):
// nested tables, pointers and components, variable arrays of values and of tables,
// fixed arrays, quantized floats, coord and normal vectors, QAngles, strings, handles,
// a game-rules proxy with its polymorphic pointer, send nodes and shared fields.
SerializerWriter realistic_serializers();

}  // namespace plova::testing
