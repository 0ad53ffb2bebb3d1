// ClassInfo and PacketEntities: the class table and the entities.

#include <string>

#include "fault.hpp"
#include "limits.hpp"
#include "parser/parser.hpp"
#include "proto/decoder.hpp"

namespace trevane {

namespace {

// The 2-bit command of one entity-stream entry.
enum class EntityUpdateKind : std::uint32_t { Update = 0, Leave = 1, Create = 2, Delete = 3 };

[[noreturn, gnu::noinline]] void index_fault(std::int64_t index) {
    internal_fault("entity index " + std::to_string(index) + " outside the 8,192 slots");
}

// The fault's text is built out of line, so that this inlines into every entry.
std::size_t slot_of(std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(kEntitySlots)) [[unlikely]] {
        index_fault(index);
    }
    return static_cast<std::size_t>(index);
}

// Brings the count of held state slots up to date after a state went from `before`
// slots to `after`.
void count_state_slots(Context& ctx, std::size_t before, std::size_t after) {
    ctx.state_slots = ctx.state_slots - before + after;
    if (ctx.state_slots > kMaxStateSlots) [[unlikely]] {
        internal_fault("entity states hold more than 8,388,608 field slots");
    }
}

}  // namespace

// Classes are appended, never cleared: a second ClassInfo extends the table, and the
// position is what the entity stream addresses.
Parser::Result Parser::handle_class_info(std::span<const std::uint8_t> payload,
                                         std::size_t supplied) {
    auto info = proto::decode<proto::CDemoClassInfo>(payload, supplied);
    if (!info) return std::unexpected(ParserError::ProtobufDecode{std::move(info.error())});
    ClassContainer& classes = context_->classes;
    for (proto::CDemoClassInfo::ClassT& record : info->classes) {
        std::string name = record.network_name ? std::move(*record.network_name) : std::string();
        const auto serializer = context_->serializers.find(name);
        if (serializer == context_->serializers.end()) {
            internal_fault("class \"" + name + "\" has no serializer");
        }
        auto cls = std::make_shared<const Class>(
            Class{name, serializer->second, record.class_id.value_or(0)});
        classes.classes.push_back(cls);
        classes.classes_by_name.insert_or_assign(std::move(name), std::move(cls));
    }
    return {};
}

const FieldState& Parser::baseline_state(std::int32_t class_id, const Class& cls) {
    Context& ctx = *context_;
    if (const auto it = ctx.baseline_states.find(class_id); it != ctx.baseline_states.end()) {
        return *it->second;
    }
    // Decoded once per class id, with the class table and baseline bytes current now;
    // later changes to either do not reach it.
    auto state = std::make_shared<FieldState>();
    if (const auto it = ctx.instance_baselines.find(class_id);
        it != ctx.instance_baselines.end() && it->second) {
        BitReader reader(*it->second);
        field_reader_.read_field_update(reader, cls.serializer->fields, *state);
        count_state_slots(ctx, 0, state->slot_count());
    }
    return *ctx.baseline_states.emplace(class_id, std::move(state)).first->second;
}

Parser::Result Parser::handle_packet_entities(std::span<const std::uint8_t> payload) {
    auto message = proto::decode<proto::CSvcMsgPacketEntities>(payload);
    if (!message) return std::unexpected(ParserError::ProtobufDecode{std::move(message.error())});
    Context& ctx = *context_;
    static const std::vector<std::uint8_t> kEmpty;
    BitReader reader(message->entity_data ? *message->entity_data : kEmpty);
    const std::int32_t count = message->updated_entries.value_or(0);
    // Each entry moves the index by at most 2^32 - 1 from -1, and there are fewer than
    // 2^31 of them, so the running index stays far inside 64 bits.
    std::int64_t index = -1;
    for (std::int32_t entry = 0; entry < count; ++entry) {
        index += static_cast<std::uint32_t>(reader.read_ubitvar() + 1u);
        switch (static_cast<EntityUpdateKind>(reader.read_bits(2))) {
            case EntityUpdateKind::Update: {
                // No test that the slot is live: a free slot decodes against the
                // placeholder's empty serializer.
                Entity& entity = ctx.entities.slot(slot_of(index));
                const std::size_t before = entity.state.slot_count();
                field_reader_.read_field_update(reader, entity.class_->serializer->fields,
                                                entity.state);
                count_state_slots(ctx, before, entity.state.slot_count());
                if (auto r = notify(Interest::EntityEvent,
                                    [&](Observer& o) {
                                        return o.on_entity(ctx, EntityEvent::Updated, entity);
                                    });
                    !r) {
                    return r;
                }
                break;
            }
            case EntityUpdateKind::Leave:
                break;
            case EntityUpdateKind::Create: {
                const auto class_id =
                    static_cast<std::int32_t>(reader.read_bits(ctx.classes.class_id_bits));
                const std::uint32_t serial = reader.read_bits(17);
                (void)reader.read_varint32();
                std::shared_ptr<const Class> cls = ctx.classes.get_by_id(class_id);
                const FieldState& baseline = baseline_state(class_id, *cls);
                // No test that the slot was free: a live entity is replaced without an
                // event. The copy shares the baseline's nodes until they are written.
                Entity& entity = ctx.entities.slot(slot_of(index));
                const std::size_t before = entity.state.slot_count();
                entity.index = static_cast<std::int32_t>(index);
                entity.serial = serial;
                entity.state = baseline;
                entity.class_ = std::move(cls);
                field_reader_.read_field_update(reader, entity.class_->serializer->fields,
                                                entity.state);
                count_state_slots(ctx, before, entity.state.slot_count());
                if (auto r = notify(Interest::EntityEvent,
                                    [&](Observer& o) {
                                        return o.on_entity(ctx, EntityEvent::Created, entity);
                                    });
                    !r) {
                    return r;
                }
                break;
            }
            case EntityUpdateKind::Delete: {
                // Observers see the entity as it was; class, serial and state stay in
                // the slot until a later creation replaces them.
                Entity& entity = ctx.entities.slot(slot_of(index));
                if (auto r = notify(Interest::EntityEvent,
                                    [&](Observer& o) {
                                        return o.on_entity(ctx, EntityEvent::Deleted, entity);
                                    });
                    !r) {
                    return r;
                }
                entity.index = -1;
                break;
            }
        }
    }
    return {};
}

}  // namespace trevane
