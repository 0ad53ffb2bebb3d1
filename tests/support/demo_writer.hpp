#pragma once
// Builds demo files in memory so that a test states its fixture in a few lines.
//
//   using namespace plova::testing;
//   const Bytes voice = ProtoWriter().int32_field(8, 3).bytes();  // CSvcMsgVoiceData, entity 3
//   const Bytes demo = DemoWriter()
//                          .sync_tick(0)
//                          .packet(10, PacketBuilder().message(47, voice).bytes())
//                          .stop(10)
//                          .file_info()  // at the end, as recordings have it
//                          .bytes();
//   MemoryFile file(demo);  // support/memory_file.hpp
//
// Layout written: the signature "PBDEMS2\0", the 4-byte little-endian offset of the
// file-information command (0 until file_info() or set_file_info_offset()), 4 unused
// zero bytes, then each command in call order. A command frame is varint raw kind,
// varint tick, varint size, payload. Nothing is ever added behind the caller's back.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "support/bit_writer.hpp"
#include "support/packet_writer.hpp"
#include "support/proto_writer.hpp"

namespace plova::testing {

// Command kinds the fixtures use most.
namespace demo_kind {
inline constexpr std::uint32_t kStop = 0;
inline constexpr std::uint32_t kFileInfo = 2;
inline constexpr std::uint32_t kSyncTick = 3;
inline constexpr std::uint32_t kSendTables = 4;
inline constexpr std::uint32_t kClassInfo = 5;
inline constexpr std::uint32_t kStringTables = 6;
inline constexpr std::uint32_t kPacket = 7;
inline constexpr std::uint32_t kSignonPacket = 8;
inline constexpr std::uint32_t kFullPacket = 13;
inline constexpr std::uint32_t kCompressedBit = 0x40;
}  // namespace demo_kind

// A CDemoFileInfo record with playback_ticks (field 2).
Bytes file_info_record(std::int32_t playback_ticks);

class DemoWriter {
public:
    DemoWriter();

    // One framed command. The raw kind is written as given, with 0x40 added when
    // compressed, so kinds like 84 or a hand-made block under kind | 0x40 are possible.
    // compressed: the payload is replaced by libsnappy's raw block of it.
    DemoWriter& command(std::uint32_t kind, std::uint32_t tick,
                        std::span<const std::uint8_t> payload, bool compressed = false);
    // Only the three varints of a frame, for frames whose size disagrees with what
    // follows (a payload cut off by the end of the file, say).
    DemoWriter& frame_header(std::uint32_t raw_kind, std::uint32_t tick, std::uint32_t size);

    // The file-information command, here, with the header's offset pointing at it.
    // tick defaults to the tick of the last command written (0 when there is none).
    DemoWriter& file_info(std::span<const std::uint8_t> record, bool compressed = false,
                          std::uint32_t kind = demo_kind::kFileInfo,
                          std::optional<std::uint32_t> tick = std::nullopt);
    // The same with file_info_record(0).
    DemoWriter& file_info();
    // Any offset, pointing anywhere (into the header, past the end).
    DemoWriter& set_file_info_offset(std::uint32_t offset);

    DemoWriter& sync_tick(std::uint32_t tick);
    DemoWriter& stop(std::uint32_t tick);
    // A Packet (or, with another kind, any command carrying a CDemoPacket) holding data.
    DemoWriter& packet(std::uint32_t tick, std::span<const std::uint8_t> data,
                       std::uint32_t kind = demo_kind::kPacket, bool compressed = false);
    DemoWriter& signon_packet(std::uint32_t tick, std::span<const std::uint8_t> data);
    DemoWriter& full_packet(std::uint32_t tick, std::span<const std::uint8_t> string_tables_record,
                            std::span<const std::uint8_t> packet_record);
    // Bytes appended unchanged: malformed or truncated tails.
    DemoWriter& raw(std::span<const std::uint8_t> bytes);

    // The file so far; offset() is where the next command will start.
    Bytes bytes() const { return out_; }
    std::size_t offset() const { return out_.size(); }
    // Writes the file; throws std::runtime_error when that fails.
    void write_to(const std::filesystem::path& path) const;

private:
    Bytes out_;
    std::uint32_t last_tick_ = 0;
};

}  // namespace plova::testing
