#pragma once
// unpack-zst: a Zstandard-compressed demo streamed through libzstd into a plain demo,
// published through a temporary file beside the output.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "command_error.hpp"
#include "platform/files.hpp"
#include "platform/io_error.hpp"

struct ZSTD_DCtx_s;

namespace plova {

// The decompressed demo may hold at most 8 GiB: the 8-byte signature and this many
// bytes after it.
inline constexpr std::uint64_t kMaxDemoBytesAfterSignature = 8'589'934'584;

// Decompresses a sequence of Zstandard frames (skippable ones included) from a file,
// as one stream. Memory stays bounded: one input buffer and the library's context.
class ZstdReader {
public:
    // Takes the file over. Fails with the library's error text when the decoder cannot
    // be set up; the file is closed then.
    static std::expected<ZstdReader, platform::IoError> create(platform::File input);

    ZstdReader(ZstdReader&& other) noexcept;
    ZstdReader& operator=(ZstdReader&& other) noexcept;
    ZstdReader(const ZstdReader&) = delete;
    ZstdReader& operator=(const ZstdReader&) = delete;
    ~ZstdReader();

    // Fills part of `buffer`: above 0 while data remains, 0 only at the end of the last
    // complete frame. Input ending inside a frame is the error "incomplete frame". Only
    // standard and skippable frames are decoded: a frame with another magic number (the
    // legacy formats included, which some builds of libzstd still decode) is the
    // library's "Unknown frame descriptor".
    std::expected<std::size_t, platform::IoError> read(std::span<std::uint8_t> buffer);

private:
    enum class State { reading, past_end, finished };

    ZstdReader(platform::File input, ZSTD_DCtx_s* context, std::size_t input_capacity);

    platform::File input_;
    // Not zeroed: only the bytes a read puts there are used.
    std::unique_ptr<std::uint8_t[]> input_buffer_;
    std::size_t input_capacity_ = 0;
    std::size_t input_pos_ = 0;  // input_buffer_[input_pos_, input_end_) is not yet consumed
    std::size_t input_end_ = 0;
    ZSTD_DCtx_s* context_ = nullptr;
    bool finished_frame_ = false;
    State state_ = State::reading;
    // The first bytes of the current frame that the library has taken, up to its 4-byte
    // magic number; checked before the library sees the whole magic number.
    std::array<std::uint8_t, 4> magic_{};
    std::size_t magic_taken_ = 0;
};

// Decompresses `input` into `output`; the number of bytes of the published demo.
std::expected<std::uint64_t, CommandError> unpack_zstd_demo(const std::string& input,
                                                            const std::string& output);

namespace detail {
// unpack_zstd_demo with the limit on the bytes after the signature as a parameter.
std::expected<std::uint64_t, CommandError> unpack_zstd_demo_with_limit(const std::string& input,
                                                                       const std::string& output,
                                                                       std::uint64_t limit);
}  // namespace detail

}  // namespace plova
