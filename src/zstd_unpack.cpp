#include "zstd_unpack.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "fault.hpp"
#include "publish.hpp"

namespace plova {
namespace {

using platform::File;
using platform::IoError;

constexpr std::array<std::uint8_t, 8> kDemoSignature = {'P', 'B', 'D', 'E', 'M', 'S', '2', 0};
// The sizes of the compressed input buffer and of the copy buffer. Reads return as
// soon as they have data, so neither needs to hold a whole block of the library (its
// recommended input size is one block, 128 KiB, plus 3 bytes): 64 KiB unpacks as fast,
// and stays inside what allocators serve from their pools instead of mapping and
// unmapping fresh memory for each unpacking.
constexpr std::size_t kInputBufferSize = 64 * 1024;
constexpr std::size_t kCopyBufferSize = 64 * 1024;

IoError zstd_error(std::size_t code) {
    return platform::io_error(ZSTD_getErrorName(code));
}

// A standard frame or a skippable one. Builds of libzstd with legacy support also decode
// the frame formats before 1.0; those are refused here so that every build accepts the
// same input, with the error a build without legacy support gives.
bool accepted_magic(const std::array<std::uint8_t, 4>& bytes) {
    const std::uint32_t magic = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    return magic == ZSTD_MAGICNUMBER ||
           (magic & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START;
}

}  // namespace

ZstdReader::ZstdReader(File input, ZSTD_DCtx_s* context, std::size_t input_capacity)
    : input_(std::move(input)),
      input_buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(input_capacity)),
      input_capacity_(input_capacity),
      context_(context) {}

ZstdReader::ZstdReader(ZstdReader&& other) noexcept
    : input_(std::move(other.input_)),
      input_buffer_(std::move(other.input_buffer_)),
      input_capacity_(other.input_capacity_),
      input_pos_(other.input_pos_),
      input_end_(other.input_end_),
      context_(other.context_),
      finished_frame_(other.finished_frame_),
      state_(other.state_),
      magic_(other.magic_),
      magic_taken_(other.magic_taken_) {
    other.context_ = nullptr;
}

ZstdReader& ZstdReader::operator=(ZstdReader&& other) noexcept {
    if (this != &other) {
        ZSTD_freeDCtx(context_);
        input_ = std::move(other.input_);
        input_buffer_ = std::move(other.input_buffer_);
        input_capacity_ = other.input_capacity_;
        input_pos_ = other.input_pos_;
        input_end_ = other.input_end_;
        context_ = other.context_;
        finished_frame_ = other.finished_frame_;
        state_ = other.state_;
        magic_ = other.magic_;
        magic_taken_ = other.magic_taken_;
        other.context_ = nullptr;
    }
    return *this;
}

ZstdReader::~ZstdReader() {
    ZSTD_freeDCtx(context_);
}

std::expected<ZstdReader, IoError> ZstdReader::create(File input) {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    if (context == nullptr) trevane::internal_fault("ZSTD_createDCtx returned null");
    // Owned from here, so every early return frees the context and closes the file.
    ZstdReader reader(std::move(input), context, kInputBufferSize);
    if (std::size_t r = ZSTD_initDStream(context); ZSTD_isError(r)) {
        return std::unexpected(zstd_error(r));
    }
    static const std::uint8_t kNoDictionary = 0;
    if (std::size_t r = ZSTD_DCtx_loadDictionary(context, &kNoDictionary, 0); ZSTD_isError(r)) {
        return std::unexpected(zstd_error(r));
    }
    return reader;
}

std::expected<std::size_t, IoError> ZstdReader::read(std::span<std::uint8_t> buffer) {
    if (buffer.empty() || state_ == State::finished) return 0;
    bool first_pass = true;
    while (state_ == State::reading) {
        ZSTD_inBuffer in{nullptr, 0, 0};
        // The first pass gives no input, so output the library still holds is delivered
        // before more input is taken.
        if (!first_pass) {
            if (input_pos_ == input_end_) {
                auto n = input_.read_some({input_buffer_.get(), input_capacity_});
                if (!n) return std::unexpected(std::move(n.error()));
                input_pos_ = 0;
                input_end_ = *n;
                if (*n == 0) {
                    state_ = State::past_end;
                    break;
                }
            }
            in = ZSTD_inBuffer{input_buffer_.get() + input_pos_, input_end_ - input_pos_, 0};
        }
        first_pass = false;

        // Input after a finished frame begins the next frame of the sequence.
        if (finished_frame_ && in.size > 0) {
            if (std::size_t r = ZSTD_DCtx_reset(context_, ZSTD_reset_session_only);
                ZSTD_isError(r)) {
                return std::unexpected(zstd_error(r));
            }
            finished_frame_ = false;
            magic_taken_ = 0;
        }

        // The magic number may arrive in pieces; it is checked once this input completes it.
        const auto* src = static_cast<const std::uint8_t*>(in.src);
        const std::size_t magic_missing = magic_.size() - magic_taken_;
        if (magic_missing > 0 && in.size >= magic_missing) {
            std::array<std::uint8_t, 4> magic = magic_;
            std::copy_n(src, magic_missing, magic.begin() + magic_taken_);
            if (!accepted_magic(magic)) {
                return std::unexpected(
                    platform::io_error(ZSTD_getErrorString(ZSTD_error_prefix_unknown)));
            }
        }

        ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
        std::size_t hint = ZSTD_decompressStream(context_, &out, &in);
        if (ZSTD_isError(hint)) return std::unexpected(zstd_error(hint));
        if (hint == 0) finished_frame_ = true;
        const std::size_t magic_now = std::min(magic_missing, in.pos);
        std::copy_n(src, magic_now, magic_.begin() + magic_taken_);
        magic_taken_ += magic_now;
        input_pos_ += in.pos;
        if (out.pos > 0) return out.pos;
    }
    if (state_ == State::past_end) {
        if (!finished_frame_) return std::unexpected(platform::io_error("incomplete frame"));
        state_ = State::finished;
    }
    return 0;
}

namespace detail {

std::expected<std::uint64_t, CommandError> unpack_zstd_demo_with_limit(const std::string& input,
                                                                       const std::string& output,
                                                                       std::uint64_t limit) {
    auto prepared = prepare_temporary_output(input, output);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    const std::string& temporary = *prepared;

    // From opening the input to the flush, a failure closes everything and deletes the
    // temporary file this run created. A path this run has not created is left alone:
    // what is there by now is another run's.
    std::optional<ZstdReader> reader;
    std::optional<File> file;
    auto fail = [&](CommandError error) {
        reader.reset();
        // The run already fails with its own error. A removal that fails, or that finds
        // the path naming another file, leaves at most this run's file, closed and no
        // longer held: a stale file, which the next run's stale step removes.
        if (file) (void)file->remove(temporary);
        file.reset();
        return std::unexpected(std::move(error));
    };

    auto opened = File::open_read(input);
    if (!opened) return fail(context_open_zstd_demo(input, opened.error()));
    auto created_reader = ZstdReader::create(std::move(*opened));
    if (!created_reader) {
        return fail(CommandError::with_context("failed to initialize the Zstandard decoder",
                                               created_reader.error()));
    }
    reader.emplace(std::move(*created_reader));
    auto created_file = File::create_new(temporary);
    if (!created_file) return fail(context_create_output(temporary, created_file.error()));
    file.emplace(std::move(*created_file));
    detail::at_seam(detail::PublishSeam::AfterCreate, temporary);

    std::array<std::uint8_t, kDemoSignature.size()> head{};
    for (std::size_t have = 0; have < head.size();) {
        auto n = reader->read(std::span(head).subspan(have));
        if (!n && n.error().interrupted()) continue;
        if (!n || *n == 0) {
            IoError cause = n ? platform::io_error("failed to fill whole buffer") : n.error();
            return fail(CommandError::with_context(
                "the decompressed file is too short to be a CS2 demo", cause));
        }
        have += *n;
    }
    if (head != kDemoSignature) {
        return fail(CommandError::from_text(
            "the Zstandard payload is not a CS2 demo (PBDEMS2 header missing)"));
    }
    if (auto written = platform::write_all(*file, head); !written) {
        return fail(CommandError::from_error(written.error()));
    }

    // One byte beyond the limit is read, so that a stream just over it is told apart
    // from one that ends exactly there.
    const std::uint64_t budget = limit == UINT64_MAX ? limit : limit + 1;
    std::uint64_t copied = 0;
    // Not zeroed: each write takes only the bytes the read before it filled.
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCopyBufferSize);
    while (copied < budget) {
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBufferSize, budget - copied));
        auto n = reader->read(std::span(buffer.get(), want));
        if (!n && n.error().interrupted()) continue;
        if (!n) {
            return fail(CommandError::with_context("failed while decompressing the Zstandard demo",
                                                   n.error()));
        }
        if (*n == 0) break;
        if (auto written = platform::write_all(*file, std::span(buffer.get(), *n)); !written) {
            return fail(CommandError::with_context("failed while decompressing the Zstandard demo",
                                                   written.error()));
        }
        copied += *n;
    }
    reader.reset();

    if (copied > limit) {
        return fail(CommandError::from_text("the decompressed demo exceeds the 8 GB safety limit"));
    }
    if (auto synced = file->sync(); !synced) return fail(CommandError::from_error(synced.error()));
    detail::at_seam(detail::PublishSeam::AfterFlush, temporary);

    // From here a failure keeps the complete temporary file for the next run; one that
    // another program put in its place is not this run's to delete.
    if (auto moved = move_into_place(*file, temporary, output); !moved) {
        return std::unexpected(std::move(moved.error()));
    }
    return kDemoSignature.size() + copied;
}

}  // namespace detail

std::expected<std::uint64_t, CommandError> unpack_zstd_demo(const std::string& input,
                                                            const std::string& output) {
    return detail::unpack_zstd_demo_with_limit(input, output, kMaxDemoBytesAfterSignature);
}

}  // namespace plova
