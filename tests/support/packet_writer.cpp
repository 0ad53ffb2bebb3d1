/*
 * Writes network messages into a BitWriter and wraps packet data in the demo records that carry
 * it, using ProtoWriter for the record encoding.
 */
#include "support/packet_writer.hpp"

#include <stdexcept>

namespace plova::testing {

void packet_message(BitWriter& out, std::uint32_t kind, std::span<const std::uint8_t> payload) {
    // The size is written as a varint32, so a payload of 2^32 bytes or more is refused rather than
    // written with a wrapped size.
    if (payload.size() > 0xFFFFFFFFu) {
        throw std::invalid_argument("packet_message: payload size does not fit 32 bits");
    }
    out.ubitvar(kind).varint32(static_cast<std::uint32_t>(payload.size())).bytes(payload);
}

PacketBuilder& PacketBuilder::message(std::uint32_t kind, std::span<const std::uint8_t> payload) {
    packet_message(out_, kind, payload);
    return *this;
}

// The record goes in as its encoded bytes, written as an ordinary payload.
PacketBuilder& PacketBuilder::message(std::uint32_t kind, const ProtoWriter& record) {
    return message(kind, record.bytes());
}

Bytes demo_packet_record(std::span<const std::uint8_t> data) {
    return ProtoWriter().bytes_field(3, data).bytes();
}

Bytes full_packet_record(std::span<const std::uint8_t> string_tables_record,
                         std::span<const std::uint8_t> packet_record) {
    return ProtoWriter().bytes_field(1, string_tables_record).bytes_field(2, packet_record).bytes();
}

}  // namespace plova::testing
