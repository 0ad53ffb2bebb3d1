// Demo commands, handled by kind whatever the observers ask for; the observers only
// choose which callbacks they receive.

#include "fault.hpp"
#include "parser/parser.hpp"
#include "proto/decoder.hpp"

namespace trevane {

Parser::Result Parser::handle_demo_command(std::uint32_t kind,
                                           std::span<const std::uint8_t> payload,
                                           std::size_t supplied) {
    Result r;
    switch (static_cast<DemoCommandKind>(kind)) {
        case DemoCommandKind::Stop:
            r = notify(Interest::Stop, [&](Observer& o) { return o.on_stop(*context_); });
            break;
        case DemoCommandKind::SendTables:
            r = handle_send_tables(payload, supplied);
            break;
        case DemoCommandKind::ClassInfo:
            r = handle_class_info(payload, supplied);
            break;
        case DemoCommandKind::StringTables: {
            auto tables = proto::decode<proto::CDemoStringTables>(payload, supplied);
            if (!tables) return std::unexpected(ParserError::ProtobufDecode{std::move(tables.error())});
            r = handle_string_tables(std::move(*tables));
            break;
        }
        case DemoCommandKind::Packet:
        case DemoCommandKind::SignonPacket: {
            auto packet = proto::decode<proto::CDemoPacket>(payload, supplied);
            if (!packet) return std::unexpected(ParserError::ProtobufDecode{std::move(packet.error())});
            r = process_packet_data(packet->data, payload, supplied);
            break;
        }
        case DemoCommandKind::FullPacket:
            r = handle_full_packet(payload, supplied);
            break;
        default:
            break;
    }
    if (!r) return r;
    return notify(Interest::DemoCommand,
                  [&](Observer& o) { return o.on_demo_command(*context_, kind, payload); });
}

// Only the first FullPacket is applied (its string-table snapshot, then its
// packet); every FullPacket records its tick.
Parser::Result Parser::handle_full_packet(std::span<const std::uint8_t> payload,
                                          std::size_t supplied) {
    auto full = proto::decode<proto::CDemoFullPacket>(payload, supplied);
    if (!full) return std::unexpected(ParserError::ProtobufDecode{std::move(full.error())});
    Context& ctx = *context_;
    if (ctx.last_full_packet_tick == kNoTick || process_all_full_packets_) {
        if (!full->string_table) internal_fault("full packet without string tables");
        if (auto r = handle_string_tables(std::move(*full->string_table)); !r) return r;
        if (!full->packet) internal_fault("full packet without packet");
        if (auto r = process_packet_data(full->packet->data, payload, supplied); !r) return r;
    }
    ctx.last_full_packet_tick = ctx.tick;
    return {};
}

// The packet's data is a view into the payload, so the zeros of a cut-off payload are
// the data's own from the same byte on.
Parser::Result Parser::process_packet_data(const std::optional<proto::ByteView>& data,
                                           std::span<const std::uint8_t> payload,
                                           std::size_t supplied) {
    if (!data) return process_packet_messages({}, 0);
    const auto offset = static_cast<std::size_t>(data->data() - payload.data());
    const std::size_t in_data = supplied > offset ? std::min(supplied - offset, data->size()) : 0;
    return process_packet_messages(*data, in_data);
}

}  // namespace trevane
