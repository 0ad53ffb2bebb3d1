#include "input_read.hpp"

#include <algorithm>

#include "fault.hpp"
#include "resource.hpp"

namespace plova {
namespace {

using detail::HeldPieces;
using detail::ReadFailure;
using detail::ScriptScanner;
using platform::File;
using platform::FileKind;
using platform::IoError;

// One read call's worth for inputs read in pieces: large enough that the calls cost
// nothing next to the copying, small next to any input worth the care.
constexpr std::size_t kReadSize = std::size_t{1} << 20;
// The pieces an input of unknown length is collected in: growing from small, for
// the many short inputs, to a size that keeps the count of pieces low.
constexpr std::size_t kFirstPiece = std::size_t{64} << 10;
constexpr std::size_t kLargestPiece = std::size_t{4} << 20;

// Reads until `buffer` is full or the input ends: the number of bytes read.
std::expected<std::size_t, IoError> fill(File& file, std::span<std::uint8_t> buffer) {
    std::size_t used = 0;
    while (used < buffer.size()) {
        auto n = file.read_some(buffer.subspan(used));
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) break;
        used += *n;
    }
    return used;
}

// Takes `first` (already read), then reads on to the end, holding no more than
// limit.longest bytes in all and counting no further than limit.measured_to.
std::expected<std::vector<std::uint8_t>, ReadFailure> read_on(File& file, HeldPieces held,
                                                              std::span<const std::uint8_t> first,
                                                              const ByteLimit& limit) {
    std::uint64_t total = held.size();
    auto take = [&](std::span<const std::uint8_t> bytes) {
        if (total < limit.longest) {
            held.append(bytes.first(static_cast<std::size_t>(
                std::min<std::uint64_t>(bytes.size(), limit.longest - total))));
        }
        total += bytes.size();
    };
    take(first);
    if (total <= limit.measured_to) {
        std::vector<std::uint8_t> buffer(kReadSize);
        for (;;) {
            auto n = file.read_some(buffer);
            if (!n) return std::unexpected(ReadFailure::of(std::move(n.error())));
            if (*n == 0) break;
            take(std::span(buffer).first(*n));
            if (total > limit.measured_to) break;
        }
    }
    if (total > limit.longest) return std::unexpected(ReadFailure::longer(total));
    return std::move(held).join(total);
}

// A regular file stating `stated` bytes (no more than limit.longest): one buffer of
// that size, grown only if the file goes on past it.
std::expected<std::vector<std::uint8_t>, ReadFailure> read_regular(File& file, std::uint64_t stated,
                                                                   const ByteLimit& limit) {
    std::vector<std::uint8_t> held(static_cast<std::size_t>(stated));
    auto got = fill(file, held);
    if (!got) return std::unexpected(ReadFailure::of(std::move(got.error())));
    if (*got < held.size()) {
        held.resize(*got);
        return held;
    }
    // The stated length is only a hint: a small read shows whether more is coming.
    std::array<std::uint8_t, 512> probe;
    auto n = file.read_some(probe);
    if (!n) return std::unexpected(ReadFailure::of(std::move(n.error())));
    if (*n == 0) return held;
    HeldPieces pieces;
    pieces.adopt(std::move(held));
    return read_on(file, std::move(pieces), std::span(probe).first(*n), limit);
}

// Feeds the rest of the input to `scanner`, stopping early once the script is longer
// than `measured_to`: then the rest cannot change the outcome.
std::expected<void, IoError> scan(File& file, ScriptScanner& scanner, std::uint64_t measured_to) {
    std::vector<std::uint8_t> buffer(kReadSize);
    for (;;) {
        auto n = file.read_some(buffer);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) break;
        scanner.feed(std::span(buffer).first(*n));
        if (scanner.length() > measured_to) return {};
    }
    scanner.finish();
    return {};
}

// An input of unknown length: the script is collected while it is scanned.
std::expected<PreparedScript, ReadFailure> stream_script(File& file, const ByteLimit& limit) {
    ScriptScanner scanner(limit.longest);
    if (auto scanned = scan(file, scanner, limit.measured_to); !scanned) {
        return std::unexpected(ReadFailure::of(std::move(scanned.error())));
    }
    if (scanner.length() > limit.longest) {
        return std::unexpected(ReadFailure::longer(scanner.length()));
    }
    PreparedScript out;
    out.length = static_cast<std::size_t>(scanner.length());
    out.held = std::move(scanner).take();
    return out;
}

// A regular file too long to hold raw: a first pass finds the script's range without
// holding anything, a second reads only that range. Those bytes are the script as
// they are; preparing them again would strip a byte-order mark that followed white
// space.
std::expected<PreparedScript, ReadFailure> scan_then_read(File& file, const ByteLimit& limit) {
    ScriptScanner scanner(0);
    if (auto scanned = scan(file, scanner, limit.measured_to); !scanned) {
        return std::unexpected(ReadFailure::of(std::move(scanned.error())));
    }
    if (scanner.length() > limit.longest) {
        return std::unexpected(ReadFailure::longer(scanner.length()));
    }
    PreparedScript out;
    if (scanner.length() == 0) return out;
    if (auto moved = file.seek(scanner.begin()); !moved) {
        return std::unexpected(ReadFailure::of(platform::io_error(std::move(moved.error()))));
    }
    out.held.resize(static_cast<std::size_t>(scanner.length()));
    auto got = fill(file, out.held);
    if (!got) return std::unexpected(ReadFailure::of(std::move(got.error())));
    // A file changed since the first pass gives what the range holds now.
    out.held.resize(*got);
    out.length = *got;
    return out;
}

CommandError failure_error(ReadFailure& failure, const std::string& path, ContextMaker context,
                           const InputLimit& limit) {
    if (!failure.too_long) return context(path, failure.io);
    auto error = limit.size_error(*failure.too_long);
    if (!error) trevane::internal_fault("an input above its limit has no size error");
    return std::move(*error);
}

}  // namespace

namespace detail {

void HeldPieces::adopt(std::vector<std::uint8_t> piece) {
    size_ += piece.size();
    pieces_.push_back(std::move(piece));
}

void HeldPieces::append(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (pieces_.empty() || pieces_.back().size() == pieces_.back().capacity()) {
            const std::size_t next = pieces_.empty() ? kFirstPiece
                                                     : std::clamp(2 * pieces_.back().capacity(),
                                                                  kFirstPiece, kLargestPiece);
            pieces_.emplace_back().reserve(next);
        }
        auto& last = pieces_.back();
        const std::size_t n = std::min(last.capacity() - last.size(), bytes.size());
        last.insert(last.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        size_ += n;
        bytes = bytes.subspan(n);
    }
}

std::vector<std::uint8_t> HeldPieces::join(std::uint64_t n) && {
    if (n > size_) trevane::internal_fault("joining more bytes than are held");
    std::vector<std::uint8_t> out;
    if (!pieces_.empty() && pieces_.front().size() >= n) {
        out = std::move(pieces_.front());
        out.resize(static_cast<std::size_t>(n));
    } else {
        out.reserve(static_cast<std::size_t>(n));
        for (auto& piece : pieces_) {
            const auto take =
                static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(piece.size(), n - out.size()));
            out.insert(out.end(), piece.begin(), piece.begin() + take);
            std::vector<std::uint8_t>().swap(piece);
            if (out.size() == n) break;
        }
    }
    pieces_.clear();
    size_ = 0;
    return out;
}

void ScriptScanner::feed(std::span<const std::uint8_t> piece) {
    if (!head_done_) {
        while (head_size_ < head_.size() && !piece.empty()) {
            head_[head_size_++] = piece.front();
            piece = piece.subspan(1);
        }
        if (head_size_ < head_.size()) return;
        head_done_ = true;
        if (head_ == kUtf8ByteOrderMark) {
            offset_ = head_.size();
        } else {
            content(head_);
        }
    }
    content(piece);
}

void ScriptScanner::finish() {
    // Fewer than three bytes in all: no byte-order mark, they are content.
    if (!head_done_) {
        head_done_ = true;
        content(std::span(head_).first(head_size_));
    }
}

void ScriptScanner::content(std::span<const std::uint8_t> bytes) {
    if (!started_) {
        std::size_t skip = 0;
        while (skip < bytes.size() && is_trimmed_script_byte(bytes[skip])) ++skip;
        offset_ += skip;
        bytes = bytes.subspan(skip);
        if (bytes.empty()) return;
        started_ = true;
        begin_ = offset_;
    }
    const std::uint64_t at = offset_ - begin_;  // where `bytes` start in the script
    std::size_t last = bytes.size();
    while (last > 0 && is_trimmed_script_byte(bytes[last - 1])) --last;
    if (last > 0) length_ = at + last;
    if (at < keep_) {
        held_.append(bytes.first(
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), keep_ - at))));
    }
    offset_ += bytes.size();
}

std::vector<std::uint8_t> ScriptScanner::take() && {
    return std::move(held_).join(length_);
}

std::expected<std::vector<std::uint8_t>, ReadFailure> read_whole_limited(
    File& file, const std::optional<platform::FileInfo>& info, const ByteLimit& limit) {
    if (info && info->kind == FileKind::Regular && info->length > 0) {
        if (info->length > limit.longest) return std::unexpected(ReadFailure::longer(info->length));
        return read_regular(file, info->length, limit);
    }
    return read_on(file, HeldPieces{}, {}, limit);
}

std::expected<PreparedScript, ReadFailure> read_prepared(
    File& file, const std::optional<platform::FileInfo>& info, const ByteLimit& limit) {
    if (!info || info->kind != FileKind::Regular || info->length == 0) {
        return stream_script(file, limit);
    }
    if (info->length <= limit.longest) {
        // Small enough to hold raw: one sized read, prepared in memory.
        auto whole = read_regular(file, info->length, ByteLimit{limit.longest, limit.longest});
        if (whole) {
            const auto script = prepare_script_source(*whole);
            PreparedScript out;
            out.begin = static_cast<std::size_t>(script.data() - whole->data());
            out.length = script.size();
            out.held = std::move(*whole);
            return out;
        }
        if (!whole.error().too_long) return std::unexpected(std::move(whole.error()));
        // It grew past the limit while it was read; its script may still fit.
        if (auto moved = file.seek(0); !moved) {
            return std::unexpected(ReadFailure::of(platform::io_error(std::move(moved.error()))));
        }
    }
    return scan_then_read(file, limit);
}

}  // namespace detail

std::expected<std::vector<std::uint8_t>, CommandError> read_input_file(const std::string& path,
                                                                       ContextMaker context,
                                                                       const InputLimit& limit) {
    auto file = File::open_read(path);
    if (!file) return std::unexpected(context(path, file.error()));
    auto bytes = detail::read_whole_limited(*file, file->info(), limit.bytes);
    if (!bytes) return std::unexpected(failure_error(bytes.error(), path, context, limit));
    return std::move(*bytes);
}

std::expected<PreparedScript, CommandError> read_prepared_script(const std::string& path,
                                                                 ContextMaker context,
                                                                 const InputLimit& limit) {
    auto file = File::open_read(path);
    if (!file) return std::unexpected(context(path, file.error()));
    auto script = detail::read_prepared(*file, file->info(), limit.bytes);
    if (!script) return std::unexpected(failure_error(script.error(), path, context, limit));
    return std::move(*script);
}

}  // namespace plova
