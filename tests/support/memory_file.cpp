/*
 * Implements MemoryFile's reads and seeks over its byte buffer, applying the stored fault settings
 * on each call. The setters only record the fault parameters and return the file for chaining.
 * read and seek consult those parameters and update the position and the counters that tests
 * inspect. lend hands out a forwarding InputFile that refers back to this object, so the
 * MemoryFile must outlive any reader holding the lent file.
 */
#include "support/memory_file.hpp"

#include <algorithm>
#include <cstring>

namespace plova::testing {

MemoryFile& MemoryFile::fail_first_read(std::string error) {
    first_read_error_ = std::move(error);
    return *this;
}

MemoryFile& MemoryFile::fail_after(std::uint64_t delivered_bytes, std::string error) {
    fail_after_ = delivered_bytes;
    fail_after_error_ = std::move(error);
    return *this;
}

MemoryFile& MemoryFile::max_read(std::size_t bytes_per_read) {
    max_read_ = bytes_per_read;
    return *this;
}

MemoryFile& MemoryFile::fail_seeks(std::string error, std::size_t from) {
    fail_seeks_from_ = from;
    fail_seeks_error_ = std::move(error);
    return *this;
}

namespace {

// Holds only a reference, so every call reaches the same MemoryFile, and the position and counters
// stay shared with the test.
class LentFile final : public trevane::InputFile {
public:
    explicit LentFile(MemoryFile& file) : file_(file) {}
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
        return file_.read(buffer);
    }
    std::expected<void, std::string> seek(std::uint64_t offset) override {
        return file_.seek(offset);
    }

private:
    MemoryFile& file_;
};

}  // namespace

std::unique_ptr<trevane::InputFile> MemoryFile::lend() {
    return std::make_unique<LentFile>(*this);
}

std::expected<std::size_t, std::string> MemoryFile::read(std::span<std::uint8_t> buffer) {
    // The counter goes up before any check, so a failed first read still counts as call 1.
    ++read_calls_;
    if (read_calls_ == 1 && first_read_error_) {
        return std::unexpected(*first_read_error_);
    }
    // The byte count is cut down in steps: first to what is left of the fail_after budget, then to
    // max_read, then to the bytes after the position. For example, with 10 bytes, position 8,
    // max_read 3 and a 16-byte buffer, n becomes 3 and then 2.
    std::uint64_t n = buffer.size();
    if (fail_after_) {
        if (delivered_ >= *fail_after_) {
            return std::unexpected(fail_after_error_);
        }
        n = std::min<std::uint64_t>(n, *fail_after_ - delivered_);
    }
    if (max_read_) {
        n = std::min<std::uint64_t>(n, *max_read_);
    }
    // A seek may leave the position past the end, so left is clamped to zero there and the read
    // returns 0.
    const std::uint64_t left = position_ < data_.size() ? data_.size() - position_ : 0;
    n = std::min(n, left);
    if (n > 0) {
        std::memcpy(buffer.data(), data_.data() + position_, static_cast<std::size_t>(n));
    }
    position_ += n;
    delivered_ += n;
    return static_cast<std::size_t>(n);
}

std::expected<void, std::string> MemoryFile::seek(std::uint64_t offset) {
    // A failed seek leaves position_ as it was but still counts in seek_calls_.
    ++seek_calls_;
    if (fail_seeks_from_ && seek_calls_ >= *fail_seeks_from_) {
        return std::unexpected(fail_seeks_error_);
    }
    position_ = offset;
    return {};
}

}  // namespace plova::testing
