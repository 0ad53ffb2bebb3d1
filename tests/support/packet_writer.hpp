#pragma once
// Packet data: network messages bit-packed one after another, each a ubitvar kind,
// a varint32 size and that many payload bytes, with no byte alignment between them.
//
//   const Bytes data = PacketBuilder()
//                          .message(4, ProtoWriter().int32_field(1, 100))  // net tick
//                          .message(47, voice_record)
//                          .bytes();
//   demo.packet(100, data);

#include <cstdint>
#include <span>

#include "support/bit_writer.hpp"
#include "support/proto_writer.hpp"

namespace plova::testing {

// Writes one message: ubitvar kind (shortest form), varint32 size, the payload bytes.
void packet_message(BitWriter& out, std::uint32_t kind, std::span<const std::uint8_t> payload);

class PacketBuilder {
public:
    PacketBuilder& message(std::uint32_t kind, std::span<const std::uint8_t> payload);
    PacketBuilder& message(std::uint32_t kind, const ProtoWriter& record);
    // The stream itself, for headers that lie about their size or hand-made tails.
    BitWriter& bits() { return out_; }
    // The packet data; the rest of the last byte is zero padding.
    Bytes bytes() const { return out_.bytes(); }

private:
    BitWriter out_;
};

// A CDemoPacket record holding the data (field 3).
Bytes demo_packet_record(std::span<const std::uint8_t> data);

// A CDemoFullPacket record: the string-table snapshot (field 1) and the packet record
// (field 2), each as given.
Bytes full_packet_record(std::span<const std::uint8_t> string_tables_record,
                         std::span<const std::uint8_t> packet_record);

}  // namespace plova::testing
