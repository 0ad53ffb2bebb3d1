// Demo commands, handled by kind whatever the observers ask for; the observers only
// choose which callbacks they receive.

#include "fault.hpp"
#include "parser/parser.hpp"
#include "proto/decoder.hpp"

namespace trevane {

Parser::Result Parser::handle_demo_command(std::uint32_t kind,
                                           std::span<const std::uint8_t> payload,
                                           std::size_t supplied) {
    if (auto r = handle_command_kind(kind, payload, supplied); !r) return r;
    return notify(Interest::DemoCommand,
                  [&](Observer& o) { return o.on_demo_command(*context_, kind, payload); });
}

// Each case returns its own result: a Result declared up front and assigned is
// zero-filled first (120 bytes), once per command.
Parser::Result Parser::handle_command_kind(std::uint32_t kind,
                                           std::span<const std::uint8_t> payload,
                                           std::size_t supplied) {
    switch (static_cast<DemoCommandKind>(kind)) {
        case DemoCommandKind::Stop:
            return notify(Interest::Stop, [&](Observer& o) { return o.on_stop(*context_); });
        case DemoCommandKind::SendTables:
            return handle_send_tables(payload, supplied);
        case DemoCommandKind::ClassInfo:
            return handle_class_info(payload, supplied);
        case DemoCommandKind::StringTables: {
            auto tables = proto::decode<proto::CDemoStringTables>(payload, supplied);
            if (!tables) return std::unexpected(ParserError::ProtobufDecode{std::move(tables.error())});
            return handle_string_tables(std::move(*tables));
        }
        case DemoCommandKind::Packet:
        case DemoCommandKind::SignonPacket: {
            auto packet = proto::decode<proto::CDemoPacket>(payload, supplied);
            if (!packet) return std::unexpected(ParserError::ProtobufDecode{std::move(packet.error())});
            return process_packet_data(packet->data, payload, supplied);
        }
        case DemoCommandKind::FullPacket:
            return handle_full_packet(payload, supplied);
        default:
            return {};
    }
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
    return process_packet_messages(data->span(), in_data);
}

}  // namespace trevane
