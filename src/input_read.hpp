#pragma once
// Reading a command's input whole while holding it once. A regular file goes into one
// buffer sized from its stated length; anything else (a pipe, a device, a file that
// states no length) is read in pieces. Every read stops at a byte limit, so even an
// endless device ends in the command's size error instead of exhausting memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "command_error.hpp"
#include "platform/files.hpp"
#include "platform/io_error.hpp"
#include "publish.hpp"

namespace plova {

// How long an input may be.
struct ByteLimit {
    // The longest input taken.
    std::uint64_t longest = 0;
    // A longer input is measured up to here and no further: past it, the command's
    // error no longer depends on the length. Not below `longest`.
    std::uint64_t measured_to = 0;
};

// A command's limit and its error for an input above it.
struct InputLimit {
    ByteLimit bytes;
    // Engaged for every length above bytes.longest.
    std::optional<CommandError> (*size_error)(std::uint64_t length) = nullptr;
};

// Opens `path` and reads it whole. An input longer than the limit fails with the
// limit's error (a regular file that states so is not read at all); open and read
// failures are reported under `context`, the OS error as the cause.
std::expected<std::vector<std::uint8_t>, CommandError> read_input_file(const std::string& path,
                                                                       ContextMaker context,
                                                                       const InputLimit& limit);

// Bytes held, and where in them the prepared script lies.
struct PreparedScript {
    std::vector<std::uint8_t> held;
    std::size_t begin = 0;
    std::size_t length = 0;

    std::span<const std::uint8_t> bytes() const {
        return std::span<const std::uint8_t>(held).subspan(begin, length);
    }
};

// Opens `path` and reads the script in it as prepare_script_source would cut it out
// of the whole file, holding no more than the limit: the limit and its error apply to
// the prepared length. Failures are reported as by read_input_file.
std::expected<PreparedScript, CommandError> read_prepared_script(const std::string& path,
                                                                 ContextMaker context,
                                                                 const InputLimit& limit);

namespace detail {

// Why a read failed: the input was found longer than its limit, `too_long` bytes at
// least (exactly as many while that is no more than the limit's measured_to), or
// else the system's error `io`.
struct ReadFailure {
    std::optional<std::uint64_t> too_long;
    platform::IoError io;

    static ReadFailure longer(std::uint64_t length) { return {length, {}}; }
    static ReadFailure of(platform::IoError error) { return {std::nullopt, std::move(error)}; }
};

// The readers behind the two above, of a file just opened; `info` is what it states
// of itself (File::info(), which the tests replace to show a file growing or
// shrinking while it is read). The prepared script may read a regular file twice.
std::expected<std::vector<std::uint8_t>, ReadFailure> read_whole_limited(
    platform::File& file, const std::optional<platform::FileInfo>& info, const ByteLimit& limit);
std::expected<PreparedScript, ReadFailure> read_prepared(
    platform::File& file, const std::optional<platform::FileInfo>& info, const ByteLimit& limit);

// Bytes held in pieces of bounded size, so that collecting an input of unknown
// length never copies what it already holds; joined once at the end.
class HeldPieces {
public:
    // Takes a whole buffer as the next piece.
    void adopt(std::vector<std::uint8_t> piece);
    void append(std::span<const std::uint8_t> bytes);
    std::uint64_t size() const { return size_; }
    // The first `n` bytes (at most size()) in one buffer; the pieces are freed while
    // they are copied, so the peak is about n, not 2n.
    std::vector<std::uint8_t> join(std::uint64_t n) &&;

private:
    std::vector<std::vector<std::uint8_t>> pieces_;
    std::uint64_t size_ = 0;
};

// Finds the prepared script in an input seen piece by piece, pieces of any size:
// the same range prepare_script_source picks out of the whole. Holds at most the
// script's first `keep` bytes, and none of the byte-order mark or the leading white
// space.
class ScriptScanner {
public:
    explicit ScriptScanner(std::uint64_t keep) : keep_(keep) {}

    void feed(std::span<const std::uint8_t> piece);
    // The input ended.
    void finish();

    // The input offset of the script's first byte; 0 while length() is.
    std::uint64_t begin() const { return begin_; }
    // Up to the last byte that is not white space, of those fed so far.
    std::uint64_t length() const { return length_; }
    // How many bytes are held now: never more than `keep`.
    std::uint64_t held() const { return held_.size(); }
    // The script, after finish(); requires length() <= keep.
    std::vector<std::uint8_t> take() &&;

private:
    void content(std::span<const std::uint8_t> bytes);

    std::uint64_t keep_;
    // The first three bytes decide on the byte-order mark; held until they are in.
    std::array<std::uint8_t, 3> head_{};
    std::size_t head_size_ = 0;
    bool head_done_ = false;
    bool started_ = false;      // a byte that is not white space was seen
    std::uint64_t offset_ = 0;  // the input offset of the next byte content() takes
    std::uint64_t begin_ = 0;
    std::uint64_t length_ = 0;
    HeldPieces held_;
};

}  // namespace detail
}  // namespace plova
