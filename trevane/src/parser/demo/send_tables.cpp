// SendTables: the flattened serializers of the recording's classes, stored by name in
// Context::serializers. Handled for every SendTables command that reaches the command
// handler, whatever the observers ask for.

#include <string>
#include <string_view>
#include <unordered_map>

#include "entity/field/serializer.hpp"
#include "fault.hpp"
#include "parser/parser.hpp"
#include "proto/decoder.hpp"

namespace trevane {

namespace {

using proto::CSvcMsgFlattenedSerializer;
using proto::ProtoFlattenedSerializerFieldT;
using proto::ProtoFlattenedSerializerT;

// The building state of one command. Field and type objects are shared within the
// command only: a later command builds its own.
class SerializerBuilder {
public:
    SerializerBuilder(const CSvcMsgFlattenedSerializer& message, Context& context)
        : message_(message), context_(context) {}

    void build_all() {
        for (const ProtoFlattenedSerializerT& s : message_.serializers) build_serializer(s);
    }

private:
    // The text of a present symbol index; one outside the table is an internal fault.
    std::string_view symbol(std::int32_t index, const char* what) const {
        if (index < 0 || static_cast<std::size_t>(index) >= message_.symbols.size()) {
            internal_fault(std::string(what) + " symbol " + std::to_string(index) +
                           " outside the table of " + std::to_string(message_.symbols.size()));
        }
        return message_.symbols[static_cast<std::size_t>(index)];
    }

    std::string_view symbol_or_empty(const std::optional<std::int32_t>& index,
                                     const char* what) const {
        return index ? symbol(*index, what) : std::string_view();
    }

    void build_serializer(const ProtoFlattenedSerializerT& record) {
        const std::string_view name =
            symbol_or_empty(record.serializer_name_sym, "serializer name");
        auto serializer = std::make_shared<Serializer>();
        serializer->fields.reserve(record.fields_index.size());
        for (const std::int32_t i : record.fields_index) {
            serializer->fields.push_back(field_for(i, name));
        }
        // A serializer of a name already stored replaces it; holders of the old one
        // keep it.
        context_.serializers.insert_or_assign(std::string(name),
                                              std::shared_ptr<const Serializer>(serializer));
    }

    std::shared_ptr<const Field> field_for(std::int32_t i, std::string_view serializer_name) {
        if (i < 0 || static_cast<std::size_t>(i) >= message_.fields.size()) {
            internal_fault("field index " + std::to_string(i) + " outside the " +
                           std::to_string(message_.fields.size()) + " fields");
        }
        const auto index = static_cast<std::size_t>(i);
        const ProtoFlattenedSerializerFieldT& record = message_.fields[index];
        // Resolved for every listing, cached or not, so that a bad index always faults.
        const std::string_view nested_name =
            symbol_or_empty(record.field_serializer_name_sym, "field serializer name");
        if (index < fields_.size()) return fields_[index];

        const std::size_t expected = fields_.size();
        fields_.push_back(build_field(record, serializer_name, nested_name));
        if (index != expected) {
            internal_fault("field index " + std::to_string(i) + " first listed after only " +
                           std::to_string(expected) + " fields were built");
        }
        return fields_.back();
    }

    std::shared_ptr<const Field> build_field(const ProtoFlattenedSerializerFieldT& record,
                                             std::string_view serializer_name,
                                             std::string_view nested_name) {
        const std::string_view type_text = symbol_or_empty(record.var_type_sym, "type");
        std::string var_name(symbol_or_empty(record.var_name_sym, "field name"));

        std::shared_ptr<const std::string> send_node;
        if (record.send_node_sym) {
            const std::int32_t sym = *record.send_node_sym;
            const std::string_view text = symbol(sym, "send node");
            if (!text.empty() && text != "(root)") {
                auto& cached = send_nodes_[sym];
                if (!cached) cached = std::make_shared<const std::string>(text);
                send_node = cached;
            }
        }

        // As the map stands now: earlier commands and serializers stored earlier.
        std::shared_ptr<const Serializer> nested;
        if (const auto it = context_.serializers.find(nested_name);
            it != context_.serializers.end()) {
            nested = it->second;
        }

        auto& type = types_[type_text];
        if (!type) type = std::make_shared<const FieldType>(FieldType::parse(type_text));

        const FieldEncoding encoding{
            .encode_flags = static_cast<std::uint32_t>(record.encode_flags.value_or(0)),
            .bit_count = static_cast<std::uint32_t>(record.bit_count.value_or(0)),
            .low_value = record.low_value.value_or(0.0f),
            .high_value = record.high_value.value_or(0.0f),
            .encoder = encoder_of(var_name, record.var_encoder_sym),
        };

        auto [model, decoder] = model_and_decoder(*type, nested, encoding);
        // Scope: fields built while "CCSGameModeRules" is built (and kept by every
        // other serializer of the command that lists them), and any "m_pGameModeRules".
        if (serializer_name == "CCSGameModeRules" || var_name == "m_pGameModeRules") {
            decoder = FieldDecoder::PolymorphicPointer{};
        }
        return std::make_shared<const Field>(std::move(decoder), std::move(model),
                                             std::move(var_name), type, std::move(send_node));
    }

    VarEncoder encoder_of(std::string_view var_name,
                          const std::optional<std::int32_t>& encoder_sym) const {
        // The name decides before the symbol is even looked up.
        if (var_name == "m_flSimulationTime" || var_name == "m_flAnimTime") {
            return VarEncoder::Simtime;
        }
        if (var_name == "m_flRuneTime") return VarEncoder::Runetime;
        if (!encoder_sym) return VarEncoder::None;
        const std::string_view text = symbol(*encoder_sym, "encoder");
        if (text == "coord") return VarEncoder::Coord;
        if (text == "simtime") return VarEncoder::Simtime;
        if (text == "runetime") return VarEncoder::Runetime;
        if (text == "normal") return VarEncoder::Normal;
        if (text == "fixed64") return VarEncoder::Fixed64;
        if (text == "qangle_pitch_yaw") return VarEncoder::QAnglePitchYaw;
        if (text == "qangle_precise") return VarEncoder::QAnglePrecise;
        return VarEncoder::None;
    }

    static std::pair<FieldModel, FieldDecoder> model_and_decoder(
        const FieldType& type, const std::shared_ptr<const Serializer>& nested,
        const FieldEncoding& encoding) {
        if (nested) {
            if (type.pointer) return {FieldModel::Pointer{nested}, FieldDecoder::Boolean{}};
            return {FieldModel::NestedTable{nested}, FieldDecoder::Unsigned32{}};
        }
        if (type.base == "CUtlVector" || type.base == "CNetworkUtlVectorBase" ||
            type.base == "CUtlVectorEmbeddedNetworkVar") {
            if (!type.generic) internal_fault("variable array type without an element type");
            return {FieldModel::VariableArray{
                        FieldDecoder::from_type_name(type.generic->base, encoding)},
                    FieldDecoder::Unsigned32{}};
        }
        FieldDecoder decoder = FieldDecoder::from_type_name(type.base, encoding);
        if (type.count >= 1 && type.base != "char") {
            return {FieldModel::FixedArray{}, std::move(decoder)};
        }
        return {FieldModel::Simple{}, std::move(decoder)};
    }

    const CSvcMsgFlattenedSerializer& message_;
    Context& context_;
    // The three caches of the command: field types by text (keys view the message's
    // symbols), send-node texts by symbol index, fields by flattened index.
    std::unordered_map<std::string_view, std::shared_ptr<const FieldType>> types_;
    std::unordered_map<std::int32_t, std::shared_ptr<const std::string>> send_nodes_;
    FieldList fields_;
};

}  // namespace

Parser::Result Parser::handle_send_tables(std::span<const std::uint8_t> payload) {
    auto tables = proto::decode<proto::CDemoSendTables>(payload);
    if (!tables) return std::unexpected(ParserError::ProtobufDecode{std::move(tables.error())});

    static const proto::Bytes kEmpty;
    const proto::Bytes& data = tables->data ? *tables->data : kEmpty;
    BitReader reader(data);
    const std::uint32_t n = reader.read_varint32();
    std::vector<std::uint8_t> bytes;
    // A length beyond the data stands for n zero bytes, which fail to decode at their
    // first byte ("invalid tag value: 0"); one zero byte gives that same error without
    // allocating the rest.
    if (!reader.read_bytes_into(n, bytes)) bytes.assign(1, 0);

    auto message = proto::decode<proto::CSvcMsgFlattenedSerializer>(bytes);
    if (!message) return std::unexpected(ParserError::ProtobufDecode{std::move(message.error())});

    SerializerBuilder(*message, *context_).build_all();
    return {};
}

}  // namespace trevane
