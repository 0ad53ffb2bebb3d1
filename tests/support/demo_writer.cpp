/*
 * Builds a demo file in out_, which starts as a 16-byte zeroed header holding the signature. Each
 * command goes through command(), which may snappy-compress the payload, writes the frame's three
 * varints, then appends the payload with raw(). file_info() stores the current end of out_ as the
 * header's offset before writing its command, so the offset points at that frame's first byte.
 * last_tick_ is set by every frame header and supplies file_info's default tick.
 */
#include "support/demo_writer.hpp"

#include <snappy.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>

namespace plova::testing {
namespace {

// Byte position of the 4-byte file-information offset, right after the 8 signature bytes. The
// header size covers those plus 4 unused bytes.
constexpr std::size_t kOffsetField = 8;
constexpr std::size_t kHeaderSize = 16;

void put_varint(Bytes& out, std::uint32_t value) {
    const Bytes encoded = encode_varint(value);
    out.insert(out.end(), encoded.begin(), encoded.end());
}

}  // namespace

Bytes file_info_record(std::int32_t playback_ticks) {
    return ProtoWriter().int32_field(2, playback_ticks).bytes();
}

DemoWriter::DemoWriter() : out_(kHeaderSize, 0) {
    // Copying 8 characters takes the terminating zero too, filling header bytes 0 to 7.
    const char signature[] = "PBDEMS2";  // with its terminating zero: 8 bytes
    std::copy(signature, signature + 8, out_.begin());
}

DemoWriter& DemoWriter::frame_header(std::uint32_t raw_kind, std::uint32_t tick,
                                     std::uint32_t size) {
    put_varint(out_, raw_kind);
    put_varint(out_, tick);
    put_varint(out_, size);
    last_tick_ = tick;
    return *this;
}

DemoWriter& DemoWriter::command(std::uint32_t kind, std::uint32_t tick,
                                std::span<const std::uint8_t> payload, bool compressed) {
    std::string block;
    if (compressed) {
        ::snappy::Compress(reinterpret_cast<const char*>(payload.data()), payload.size(), &block);
        payload = std::span(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
    }
    // This check comes after compression because the size written is that of the compressed block.
    if (payload.size() > 0xFFFFFFFFu) {
        throw std::invalid_argument("DemoWriter::command: payload size does not fit 32 bits");
    }
    // Example: compressed kind 7 is written as raw kind 7 | 0x40 = 71.
    frame_header(compressed ? kind | demo_kind::kCompressedBit : kind, tick,
                 static_cast<std::uint32_t>(payload.size()));
    return raw(payload);
}

DemoWriter& DemoWriter::file_info(std::span<const std::uint8_t> record, bool compressed,
                                  std::uint32_t kind, std::optional<std::uint32_t> tick) {
    // out_.size() is where the next command starts, so the offset is taken before command()
    // appends the frame.
    if (out_.size() > 0xFFFFFFFFu) {
        throw std::invalid_argument("DemoWriter::file_info: offset does not fit 32 bits");
    }
    set_file_info_offset(static_cast<std::uint32_t>(out_.size()));
    return command(kind, tick.value_or(last_tick_), record, compressed);
}

DemoWriter& DemoWriter::file_info() {
    return file_info(file_info_record(0));
}

DemoWriter& DemoWriter::set_file_info_offset(std::uint32_t offset) {
    for (std::size_t i = 0; i < 4; ++i) {
        // Little-endian: byte i gets bits 8i to 8i + 7. Example: offset 0x1234 writes 34 12 00 00.
        out_[kOffsetField + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    }
    return *this;
}

DemoWriter& DemoWriter::sync_tick(std::uint32_t tick) {
    return command(demo_kind::kSyncTick, tick, {});
}

DemoWriter& DemoWriter::stop(std::uint32_t tick) {
    return command(demo_kind::kStop, tick, {});
}

DemoWriter& DemoWriter::packet(std::uint32_t tick, std::span<const std::uint8_t> data,
                               std::uint32_t kind, bool compressed) {
    // data is first wrapped by demo_packet_record, so compression, when asked for, applies to that
    // record.
    return command(kind, tick, demo_packet_record(data), compressed);
}

DemoWriter& DemoWriter::signon_packet(std::uint32_t tick, std::span<const std::uint8_t> data) {
    return packet(tick, data, demo_kind::kSignonPacket);
}

DemoWriter& DemoWriter::full_packet(std::uint32_t tick,
                                    std::span<const std::uint8_t> string_tables_record,
                                    std::span<const std::uint8_t> packet_record) {
    return command(demo_kind::kFullPacket, tick,
                   full_packet_record(string_tables_record, packet_record));
}

DemoWriter& DemoWriter::raw(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
}

void DemoWriter::write_to(const std::filesystem::path& path) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out_.data()),
               static_cast<std::streamsize>(out_.size()));
    file.close();
    // The check runs after close(), so failures to open, write or flush all surface as this one
    // exception.
    if (!file) {
        throw std::runtime_error("DemoWriter::write_to: cannot write " + path.string());
    }
}

}  // namespace plova::testing
