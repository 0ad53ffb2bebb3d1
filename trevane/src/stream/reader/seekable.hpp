#pragma once
// SeekableReader: the buffered reader of the demo file's container: the header
// and the framed commands.
//
// The first error of a read or a seek of the file is kept (error()), and from then
// on the file gives no more data: it is neither read nor moved again. A command whose
// bytes ran short because of the error is not delivered: read_demo_command returns
// the error instead. Bytes missing because the file ends read as zero.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"
#include "stream/reader/byte_buffer.hpp"
#include "stream/reader/input.hpp"

namespace trevane {

enum class DemoCommandKind : std::uint32_t {
    Stop = 0,
    SyncTick = 3,
    SendTables = 4,
    ClassInfo = 5,
    StringTables = 6,
    Packet = 7,
    SignonPacket = 8,
    FullPacket = 13,
};

// One command as read. The payload is a view into the reader's buffers, valid
// until the next read_demo_command.
struct DemoCommand {
    std::span<const std::uint8_t> payload;
    // How many bytes at the start of the payload came from the file; the rest are the
    // zeros of a frame cut short by the end of the file, never written (lazily zero).
    std::size_t supplied = 0;
    std::uint32_t kind = 0;
    std::uint32_t tick = 0;
    bool compressed = false;
};

class SeekableReader {
public:
    static constexpr std::size_t kBufferSize = 65536;

    // Takes the file and reads its first block; the operating system's error of
    // that read is returned as its text.
    static std::expected<SeekableReader, std::string> create(std::unique_ptr<InputFile> file);

    // The next command; absent at the end of the stream; IoError when the command's
    // bytes ran short because of a read or seek error.
    std::expected<std::optional<DemoCommand>, ParserError> read_demo_command();

    // Drops what is held and reads on from `offset`; a failure is kept as the error.
    void seek(std::uint64_t offset);

    std::uint32_t read_varint32();
    // n bytes into `out` (zero where the data ends first); the number the file supplied.
    // Fewer than n with error() set means the error cut them short.
    std::uint64_t read_bytes(std::uint64_t n, ByteBuffer& out);

    // The display text of the first read or seek error, once there was one.
    const std::optional<std::string>& error() const { return error_; }

private:
    explicit SeekableReader(std::unique_ptr<InputFile> file);

    void fill_bits();
    std::size_t refill();  // bytes read; 0 at the end, and after an error (kept in error_)
    std::uint8_t take_byte();
    std::span<const std::uint8_t> take_payload(std::uint32_t size, std::uint64_t& supplied);

    std::unique_ptr<std::uint8_t[]> buffer_;
    std::unique_ptr<InputFile> file_;
    std::uint64_t position_ = 0;
    std::uint64_t filled_ = 0;
    std::uint64_t bits_ = 0;
    std::uint32_t bit_count_ = 0;
    std::optional<std::string> error_;
    // Set when take_byte found no byte: tells a frame header cut short from a whole one.
    bool starved_ = false;

    // Reused across commands: a stored payload that spans reads, and the decompressed
    // form of a compressed one (never zero-filled: decompression writes every byte).
    ByteBuffer payload_;
    ByteBuffer decompressed_;
};

}  // namespace trevane
