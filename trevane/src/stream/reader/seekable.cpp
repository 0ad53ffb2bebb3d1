#include "stream/reader/seekable.hpp"

#include <algorithm>
#include <cstring>

#include "compress/snappy.hpp"

namespace trevane {

SeekableReader::SeekableReader(std::unique_ptr<InputFile> file)
    : buffer_(new std::uint8_t[kBufferSize]()), file_(std::move(file)) {}

std::expected<SeekableReader, std::string> SeekableReader::create(std::unique_ptr<InputFile> file) {
    SeekableReader reader(std::move(file));
    auto n = reader.file_->read({reader.buffer_.get(), kBufferSize});
    if (!n) return std::unexpected(n.error());
    reader.filled_ = *n;
    reader.fill_bits();
    return reader;
}

std::size_t SeekableReader::refill() {
    // After an error nothing more is read: a later read that works would leave a gap.
    if (error_) return 0;
    auto n = file_->read({buffer_.get(), kBufferSize});
    if (!n) {
        error_ = std::move(n.error());
        return 0;
    }
    if (*n == 0) return 0;
    filled_ = *n;
    position_ = 0;
    return *n;
}

void SeekableReader::fill_bits() {
    while (bit_count_ <= 32) {
        if (position_ < filled_) {
            const std::uint8_t* p = buffer_.get() + position_;
            if (filled_ - position_ >= 4) {
                std::uint32_t v;
                std::memcpy(&v, p, 4);  // the file is little-endian, as is the host
                bits_ |= static_cast<std::uint64_t>(v) << bit_count_;
                bit_count_ += 32;
                position_ += 4;
            } else {
                bits_ |= static_cast<std::uint64_t>(*p) << bit_count_;
                bit_count_ += 8;
                position_ += 1;
            }
        } else if (refill() == 0) {
            return;
        }
    }
}

std::uint8_t SeekableReader::take_byte() {
    if (bit_count_ < 8) fill_bits();
    if (bit_count_ < 8) {
        starved_ = true;
        return 0;
    }
    auto byte = static_cast<std::uint8_t>(bits_);
    bits_ >>= 8;
    bit_count_ -= 8;
    return byte;
}

std::uint32_t SeekableReader::read_varint32() {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < 5; ++i) {
        std::uint8_t byte = take_byte();
        // The fifth group lands at bit 28: only its low 4 bits survive.
        value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) break;
    }
    return value;
}

std::uint64_t SeekableReader::read_bytes(std::uint64_t n, ByteBuffer& out) {
    std::uint8_t* dst = out.prepare(n);
    std::uint64_t taken = 0;
    while (bit_count_ >= 8 && taken < n) {
        dst[taken++] = static_cast<std::uint8_t>(bits_);
        bits_ >>= 8;
        bit_count_ -= 8;
    }
    while (taken < n) {
        if (position_ == filled_ && refill() == 0) break;
        std::uint64_t chunk = std::min(n - taken, filled_ - position_);
        std::memcpy(dst + taken, buffer_.get() + position_, chunk);
        taken += chunk;
        position_ += chunk;
    }
    out.zero_from(taken);
    return taken;
}

// A payload that lies whole in the buffer is lent from it, which saves copying nearly
// every payload of a demo: the bytes held in the bit buffer are the ones just before
// `position_` when they were all taken from the current fill. Otherwise it is gathered
// with read_bytes. Either way the reader stands after the payload with nothing held;
// `supplied` is how many of its bytes came from the file.
std::span<const std::uint8_t> SeekableReader::take_payload(std::uint32_t size,
                                                          std::uint64_t& supplied) {
    const std::uint64_t held = bit_count_ / 8;
    if (position_ >= held && filled_ - (position_ - held) >= size) {
        const std::uint64_t start = position_ - held;
        position_ = start + size;
        bits_ = 0;
        bit_count_ = 0;
        supplied = size;
        return {buffer_.get() + start, size};
    }
    supplied = read_bytes(size, payload_);
    return payload_.view();
}

void SeekableReader::seek(std::uint64_t offset) {
    // What is held came from the old position: never the bytes at `offset`.
    position_ = 0;
    filled_ = 0;
    bits_ = 0;
    bit_count_ = 0;
    if (error_) return;
    if (auto moved = file_->seek(offset); !moved) {
        error_ = std::move(moved.error());
        return;
    }
    refill();
    fill_bits();
}

namespace {

// read_varint32 on bytes known to be there: at most five, the fifth counting its low 4
// bits only.
[[gnu::always_inline]] inline std::uint32_t frame_varint32(const std::uint8_t*& p) {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < 5; ++i) {
        const std::uint8_t byte = *p++;
        value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) break;
    }
    return value;
}

}  // namespace

std::expected<std::optional<DemoCommand>, ParserError> SeekableReader::read_demo_command() {
    std::uint32_t raw_kind;
    std::uint32_t tick;
    std::uint32_t size;
    if (bit_count_ == 0 && filled_ - position_ >= 15) {
        // Nothing held and the whole frame header (three varints of at most five bytes)
        // in the buffer, as after every payload lent from it: the varints are read
        // straight from the buffer, without the bit buffer's byte-at-a-time refills
        // (a third of this function's cost per command).
        const std::uint8_t* p = buffer_.get() + position_;
        raw_kind = frame_varint32(p);
        tick = frame_varint32(p);
        size = frame_varint32(p);
        position_ = static_cast<std::uint64_t>(p - buffer_.get());
    } else {
        // After an error the data ends in the bit buffer (the buffer is used up), so
        // the fast path above never meets an error.
        fill_bits();
        if (filled_ - position_ + bit_count_ / 8 == 0) {
            if (error_) return std::unexpected(ParserError::IoError{*error_});
            return std::optional<DemoCommand>();
        }
        starved_ = false;
        raw_kind = read_varint32();
        tick = read_varint32();
        size = read_varint32();
        if (starved_ && error_) return std::unexpected(ParserError::IoError{*error_});
    }
    std::uint32_t kind = raw_kind & ~0x40u;
    if (kind >= 20) {
        return std::unexpected(ParserError::UnknownEnumValue{static_cast<std::int32_t>(kind)});
    }
    std::uint64_t supplied = 0;
    const std::span<const std::uint8_t> stored = take_payload(size, supplied);
    // Only a gathered payload can come up short (a lent one is whole): one predictable
    // branch per command.
    if (supplied != size && error_) [[unlikely]] {
        return std::unexpected(ParserError::IoError{*error_});
    }
    DemoCommand command;
    command.kind = kind;
    command.tick = tick;
    command.compressed = (raw_kind & 0x40u) != 0;
    if (command.compressed) {
        // Every byte restored is written, zeros from a cut-off block included.
        const auto reserve = [](void* buffer, std::size_t n) {
            return static_cast<ByteBuffer*>(buffer)->prepare(n);
        };
        auto restored = snappy::decompress_to(stored, reserve, &decompressed_, supplied);
        if (!restored) return std::unexpected(ParserError::SnapDecompress{restored.error()});
        command.payload = decompressed_.view().first(*restored);
        command.supplied = *restored;
    } else {
        command.payload = stored;
        command.supplied = supplied;
    }
    return command;
}

}  // namespace trevane
