/*
 * Checks that the incremental script scanner finds the same script as prepare_script_source on the
 * whole buffer, however the input is split, while never holding more than its keep bound. It also
 * checks that HeldPieces joins many appends in order. The limited readers are then checked against
 * ByteLimit on regular files, FIFOs, files that state a wrong length, system files and /dev/zero.
 * Last, read_input_file and read_prepared_script must report failures with their command context.
 * Helpers turn every result into a Range or an Outcome, so whole-buffer, piecewise, file and pipe
 * runs compare directly.
 */
#include "input_read.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "os_errors.hpp"
#include "resource.hpp"
#include "temp_dir.hpp"

namespace plova {
namespace {

namespace fs = std::filesystem;
using detail::ReadFailure;
using detail::ScriptScanner;
using testing::bytes_of;
using testing::TempDir;
using testing::write_file;
namespace os = testing::os;
using Bytes = std::vector<std::uint8_t>;

// Where the script lies in the input, as an offset and a byte count; the defaulted equality lets
// EXPECT_EQ compare scanner and reference directly.
struct Range {
    std::uint64_t begin = 0;
    std::uint64_t length = 0;
    bool operator==(const Range&) const = default;
};

// The reference: where prepare_script_source cuts the script out of the whole input.
Range reference_range(const Bytes& input) {
    const auto script = prepare_script_source(input);
    // An empty script maps to {0, 0} wherever it was cut, so the scanner must also report begin 0
    // for input that is only white space or marks.
    if (script.empty()) return {};
    // The offset is pointer arithmetic, valid because the prepared script views into input; for "
    // a  b  " it gives begin 2 and length 4.
    return {static_cast<std::uint64_t>(script.data() - input.data()), script.size()};
}

// The scanner fed `input` cut at `cuts` (ascending offsets).
struct Scanned {
    Range range;
    Bytes held;  // when the script fits `keep`
    // The largest held() seen after any feed or after finish, so the keep bound is checked
    // mid-stream and not only at the end.
    std::uint64_t most_held = 0;
};
// Feeds the pieces between consecutive cuts, then the rest, then calls finish; cuts must ascend
// and stay within the input, since cut - from is the piece length. With cuts {2, 5} on 8 bytes the
// pieces are 0..2, 2..5 and 5..8.
Scanned scan_in_pieces(const Bytes& input, const std::vector<std::size_t>& cuts,
                       std::uint64_t keep) {
    ScriptScanner scanner(keep);
    std::uint64_t most_held = 0;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        scanner.feed(std::span(input).subspan(from, cut - from));
        // Sampled after every feed, so a scanner that briefly holds too much and then drops it
        // still exceeds most_held.
        most_held = std::max(most_held, scanner.held());
        from = cut;
    }
    scanner.feed(std::span(input).subspan(from));
    scanner.finish();
    most_held = std::max(most_held, scanner.held());
    Scanned out{{scanner.begin(), scanner.length()}, {}, most_held};
    // take() is called only when the script fits keep; otherwise held stays empty, and the tests
    // compare it only in the fitting case.
    if (scanner.length() <= keep) out.held = std::move(scanner).take();
    return out;
}

// Renders bytes for failure messages: 0x21 to 0x7E print as themselves, any other byte as \x and
// its decimal value, so a space shows as \x32 and 0xEF as \x239.
std::string printable(const Bytes& b) {
    std::string out;
    for (auto c : b) {
        out += (c >= 0x21 && c < 0x7F) ? std::string(1, static_cast<char>(c))
                                       : "\\x" + std::to_string(c);
    }
    return out;
}

// With keep 1000 every script here is held; each case runs once as a single piece and once cut
// between every pair of bytes, which puts a boundary inside each mark and white-space run.
TEST(ScriptScanner, AgreesWithTheWholeBufferPreparationOnTrickyInputs) {
    const std::string cases[] = {
        "",
        "\xEF\xBB\xBF",    // the mark alone
        "\xEF\xBB\xBF ",   // mark and space
        " \xEF\xBB\xBFx",  // a mark after white space is content
        "\xEF\xBB",        // too short to be a mark
        "\xEF",
        "\xEF\xBB\xBF\xEF\xBB\xBFx",                 // only one mark is dropped
        "\xEF\xBB\xBE x",                            // almost a mark
        " \t\n\f\r ",                                // white space only
        "var x;\r\n",                                // trailing CR LF
        "\vx\v",                                     // vertical tab is not trimmed
        "\xEF\xBB\xBF\t\xC3\xA9t\xC3\xA9\xC2\xA0 ",  // non-ASCII, no-break space kept
        std::string("\0x\0", 3),                     // NUL is content
        "  a  b  ",
        "x",
    };
    for (const auto& text : cases) {
        const Bytes input = bytes_of(text);
        const Range expected = reference_range(input);
        const auto script = prepare_script_source(input);
        const Bytes expected_bytes(script.begin(), script.end());
        std::vector<std::size_t> every_byte;
        for (std::size_t i = 1; i < input.size(); ++i) every_byte.push_back(i);
        for (const auto& cuts : {std::vector<std::size_t>{}, every_byte}) {
            const Scanned s = scan_in_pieces(input, cuts, 1000);
            // The message names the input and the piece count, which is 1 for the whole buffer.
            EXPECT_EQ(s.range, expected) << printable(input) << " in " << cuts.size() + 1;
            EXPECT_EQ(s.held, expected_bytes) << printable(input) << " in " << cuts.size() + 1;
        }
    }
}

// Random inputs of 0 to 23 bytes over an alphabet that lists space and 0xEF twice, with each byte
// boundary cut with chance one in three.
TEST(ScriptScanner, AgreesWithTheWholeBufferPreparationOnRandomPieces) {
    // Bytes that matter to the preparation, and some that do not.
    const std::uint8_t alphabet[] = {0x09, 0x0A, 0x0C, 0x0D, 0x20, 0x0B, 0xEF,
                                     0xBB, 0xBF, 0x00, 'x',  0xFF, 0x20, 0xEF};
    // A fixed seed makes any failure repeat with the same input.
    std::mt19937 random(20240611);
    for (int round = 0; round < 5000; ++round) {
        Bytes input(random() % 24);
        for (auto& b : input) b = alphabet[random() % std::size(alphabet)];
        // Every third round forces a leading mark when there is room, which random draws would
        // seldom produce.
        if (round % 3 == 0 && input.size() >= 3) {
            input[0] = 0xEF;
            input[1] = 0xBB;
            input[2] = 0xBF;
        }
        std::vector<std::size_t> cuts;
        for (std::size_t i = 1; i < input.size(); ++i) {
            if (random() % 3 == 0) cuts.push_back(i);
        }
        // keep runs from 0 to size + 1, so it can fall below the script length; then only the
        // range and the bound are checked, not the held bytes.
        const std::uint64_t keep = random() % (input.size() + 2);
        const Range expected = reference_range(input);
        const Scanned s = scan_in_pieces(input, cuts, keep);
        // ASSERT ends the loop at the first disagreement, so one bad input does not flood the log.
        ASSERT_EQ(s.range, expected) << printable(input);
        ASSERT_LE(s.most_held, keep) << printable(input);
        if (expected.length <= keep) {
            const auto script = prepare_script_source(input);
            ASSERT_EQ(s.held, Bytes(script.begin(), script.end())) << printable(input);
        }
    }
}

// Appends about 9 MiB in parts of 100003 to 100009 bytes, then joins at 11 bytes short of the
// total, checking that join drops the tail and keeps the head.
TEST(HeldPieces, JoinKeepsTheOrderAcrossPiecesAndCutsAtTheLength) {
    Bytes expected;
    detail::HeldPieces held;
    held.adopt(bytes_of("first"));
    expected = bytes_of("first");
    // Past one piece of collection, in uneven appends.
    for (std::size_t i = 0; expected.size() < (9u << 20); ++i) {
        Bytes part(100'003 + i % 7);
        // Byte j of part i is (i + j) mod 256, so two parts swapped or shifted change the joined
        // bytes.
        for (std::size_t j = 0; j < part.size(); ++j) part[j] = static_cast<std::uint8_t>(i + j);
        held.append(part);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    // size must count every appended byte before any cut is applied.
    ASSERT_EQ(held.size(), expected.size());
    expected.resize(expected.size() - 11);
    EXPECT_EQ(std::move(held).join(expected.size()), expected);
}

// A read's outcome in one comparable form.
struct Outcome {
    std::string bytes;
    // outcome_of fills at most one of bytes, too_long and io_error, so a single comparison tells
    // success from each kind of failure.
    std::optional<std::uint64_t> too_long;
    std::string io_error;
};
// Maps a read result to an Outcome: a PreparedScript gives its bytes(), any other success is used
// as a byte span, and a failure gives its too_long length or the text of its I/O error.
template <class T>
Outcome outcome_of(const std::expected<T, ReadFailure>& r) {
    Outcome o;
    if (r) {
        std::span<const std::uint8_t> b;
        if constexpr (std::is_same_v<T, PreparedScript>) {
            b = r->bytes();
        } else {
            b = *r;
        }
        o.bytes.assign(b.begin(), b.end());
    } else if (r.error().too_long) {
        o.too_long = r.error().too_long;
    } else {
        o.io_error = r.error().io.text;
    }
    return o;
}

std::expected<platform::File, platform::IoError> open_input(const std::string& path) {
    return platform::File::open_read(path);
}

#ifndef _WIN32
// A FIFO at `path` whose writer sends `content` in pieces of `step` bytes, then
// closes: the reader sees an input of no stated length arriving in parts.
class Fifo {
public:
    // mkfifo fails when the path exists, so callers remove the regular file "in" before making the
    // FIFO there.
    Fifo(const std::string& path, std::string content, std::size_t step) {
        if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        // The writer's open blocks until a reader opens the path, so the test must open it for
        // reading before the Fifo is destroyed, or the join in the destructor never returns.
        writer_ = std::thread([path, content = std::move(content), step] {
            // A reader that stops early closes its end: the write fails with EPIPE
            // instead of the signal ending the test.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            const int fd = ::open(path.c_str(), O_WRONLY);
            if (fd < 0) return;
            // Sends step bytes per write; a short write or EPIPE ends the loop, so a reader that
            // stops early still lets the thread finish.
            for (std::size_t at = 0; at < content.size(); at += step) {
                const std::size_t n = std::min(step, content.size() - at);
                if (::write(fd, content.data() + at, n) != static_cast<ssize_t>(n)) break;
            }
            ::close(fd);
        });
    }
    // In the tests piped is declared after the Fifo, so the read end closes first and the writer
    // can end before this join.
    ~Fifo() { writer_.join(); }

private:
    std::thread writer_;
};
#endif

TEST(ReadWholeLimited, HoldsAtMostTheLimit) {
    TempDir dir;
    // Up to 10 bytes come back as content; at 11 and 12 bytes the outcome is too_long with the
    // exact count.
    const ByteLimit limit{10, 12};
    struct Case {
        std::string content;
        Outcome expected;
    };
    const Case cases[] = {
        {"", {"", {}, ""}},
        {"0123456789", {"0123456789", {}, ""}},
        {"0123456789a", {"", 11, ""}},
        {"0123456789ab", {"", 12, ""}},
    };
    for (const auto& c : cases) {
        write_file("in", c.content);
        auto file = open_input("in");
        ASSERT_TRUE(file.has_value());
        const Outcome got = outcome_of(detail::read_whole_limited(*file, file->info(), limit));
        EXPECT_EQ(got.bytes, c.expected.bytes) << c.content;
        EXPECT_EQ(got.too_long, c.expected.too_long) << c.content;
        EXPECT_EQ(got.io_error, "") << c.content;
#ifndef _WIN32
        fs::remove("in");
        // The same content through a FIFO in 3-byte writes, with no stated length, must give the
        // same outcome.
        Fifo fifo("in", c.content, 3);
        auto piped = open_input("in");
        ASSERT_TRUE(piped.has_value());
        const Outcome streamed =
            outcome_of(detail::read_whole_limited(*piped, piped->info(), limit));
        EXPECT_EQ(streamed.bytes, c.expected.bytes) << "piped " << c.content;
        EXPECT_EQ(streamed.too_long, c.expected.too_long) << "piped " << c.content;
        fs::remove("in");
#endif
    }
}

TEST(ReadWholeLimited, ARegularFileStatingMoreIsRefusedUnread) {
    TempDir dir;
    write_file("in", "0123456789abcdef");
    auto file = open_input("in");
    ASSERT_TRUE(file.has_value());
    // The stated 16 is above measured_to 10, so the read is refused from the stated length alone.
    const Outcome got =
        outcome_of(detail::read_whole_limited(*file, file->info(), ByteLimit{10, 10}));
    EXPECT_EQ(got.too_long, 16u);
    std::uint8_t first[4];
    // Reading 4 bytes afterwards gets "0123", which shows the refused read consumed nothing.
    auto n = file->read(first);
    ASSERT_TRUE(n.has_value());
    ASSERT_EQ(*n, 4u);
    EXPECT_EQ(std::string(first, first + 4), "0123");
}

// A Regular FileInfo stating the given length, used to give the reader a length that differs from
// the real file.
platform::FileInfo regular_stating(std::uint64_t length) {
    return platform::FileInfo{platform::FileKind::Regular, length, std::nullopt};
}

TEST(ReadWholeLimited, AStatedLengthIsOnlyAHint) {
    TempDir dir;
    write_file("in", "0123456789ab");
    struct Case {
        std::uint64_t stated;  // what the file says while 12 bytes are read
        ByteLimit limit;
        Outcome expected;
    };
    const Case cases[] = {
        {1, {20, 20}, {"0123456789ab", {}, ""}},  // it grew after it was asked
        {11, {20, 20}, {"0123456789ab", {}, ""}},
        {100, {200, 200}, {"0123456789ab", {}, ""}},  // it shrank
        {5, {10, 12}, {"", 12, ""}},                  // it grew past the limit
    };
    // Whatever is stated, the outcome follows the 12 bytes actually read: all of them under {20,
    // 20}, and too_long 12 under {10, 12} though only 5 was stated.
    for (const auto& c : cases) {
        auto file = open_input("in");
        ASSERT_TRUE(file.has_value());
        const Outcome got =
            outcome_of(detail::read_whole_limited(*file, regular_stating(c.stated), c.limit));
        EXPECT_EQ(got.bytes, c.expected.bytes) << c.stated;
        EXPECT_EQ(got.too_long, c.expected.too_long) << c.stated;
        EXPECT_EQ(got.io_error, "") << c.stated;
    }
}

TEST(ReadWholeLimited, SystemFilesStateLengthsTheyDoNotHold) {
#ifdef _WIN32
    GTEST_SKIP() << "needs /proc and /sys";
#else
    // Files under /proc state no length, those under /sys a page, whatever they hold.
    for (const char* path : {"/proc/version", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
        // The expected bytes come from a separate read; paths that cannot be read or read empty
        // are skipped.
        const auto expected = testing::read_file(path);
        if (!expected || expected->empty()) continue;
        auto file = open_input(path);
        ASSERT_TRUE(file.has_value()) << path;
        const Outcome got = outcome_of(
            detail::read_whole_limited(*file, file->info(), ByteLimit{1u << 20, 1u << 20}));
        EXPECT_EQ(got.bytes, *expected) << path;
    }
#endif
}

// /dev/zero never ends, so the read must stop once past measured_to 20 and report some length
// above it.
TEST(ReadWholeLimited, AnEndlessDeviceStopsPastTheLimit) {
#ifdef _WIN32
    GTEST_SKIP() << "needs /dev/zero";
#else
    auto file = open_input("/dev/zero");
    ASSERT_TRUE(file.has_value());
    const Outcome got =
        outcome_of(detail::read_whole_limited(*file, file->info(), ByteLimit{10, 20}));
    ASSERT_TRUE(got.too_long.has_value());
    EXPECT_GT(*got.too_long, 20u);
#endif
}

TEST(ReadPrepared, TheLimitAppliesToThePreparedScript) {
    TempDir dir;
    // Held at most 10 bytes, measured to 12.
    const ByteLimit limit{10, 12};
    // Marker used only in the table: the outcome must report some too_long above measured_to, with
    // no exact value fixed.
    constexpr std::uint64_t kPastMeasure = ~std::uint64_t{0};
    struct Case {
        std::string content;
        std::string script;
        std::optional<std::uint64_t> too_long;  // kPastMeasure: more than measured_to
    };
    const std::string spaces(40, ' ');
    // "01234567 9 b" prepares to 12 bytes, above the 10 held but at measured_to, so too_long is
    // exactly 12; "0 2 4 6 8" + spaces + "c" runs 50 bytes from '0' to 'c', past 12.
    const Case cases[] = {
        {"", "", {}},
        {"\xEF\xBB\xBF  x = 1; \r\n", "x = 1;", {}},
        {"0123456789", "0123456789", {}},
        {"0123456789a", "", 11},
        // Longer than the limit raw, not prepared: read in two passes from a regular
        // file, and the mark after the white space stays.
        {spaces + "\xEF\xBB\xBFx = 1;" + spaces, "\xEF\xBB\xBFx = 1;", {}},
        {"\xEF\xBB\xBF" + spaces + "0123456789" + spaces, "0123456789", {}},
        {spaces + spaces + spaces, "", {}},
        {spaces + "0123456789ab" + spaces, "", 12},
        {"01234567 9 b", "", 12},
        {"0123456789" + spaces, "0123456789", {}},  // white space past the limit is not held
        {"0 2 4 6 8" + spaces + "c", "", kPastMeasure},
        {spaces + "0123456789abc" + spaces, "", kPastMeasure},
        {"0123456789abcdefghij", "", kPastMeasure},
    };
    for (const auto& c : cases) {
        write_file("in", c.content);
        std::vector<std::pair<const char*, Outcome>> got;
        auto file = open_input("in");
        ASSERT_TRUE(file.has_value());
        // Each case is read as a file, then on POSIX through a pipe in 7-byte writes, and both
        // outcomes must match the table.
        got.emplace_back("file", outcome_of(detail::read_prepared(*file, file->info(), limit)));
#ifndef _WIN32
        fs::remove("in");
        {
            Fifo fifo("in", c.content, 7);
            auto piped = open_input("in");
            ASSERT_TRUE(piped.has_value());
            got.emplace_back("pipe",
                             outcome_of(detail::read_prepared(*piped, piped->info(), limit)));
        }
        fs::remove("in");
#endif
        for (const auto& [how, o] : got) {
            const std::string what = std::string(how) + " " + printable(bytes_of(c.content));
            EXPECT_EQ(o.io_error, "") << what;
            EXPECT_EQ(o.bytes, c.script) << what;
            if (c.too_long == kPastMeasure) {
                ASSERT_TRUE(o.too_long.has_value()) << what;
                EXPECT_GT(*o.too_long, limit.measured_to) << what;
            } else {
                EXPECT_EQ(o.too_long, c.too_long) << what;
            }
        }
    }
}

// Each stated length is far below the content, so a reader trusting it would stop early; the first
// case states 3 but holds 28 bytes and prepares to the mark plus "var", 6 bytes.
TEST(ReadPrepared, AFileGrowingPastTheLimitWhileReadIsScannedAgain) {
    TempDir dir;
    const ByteLimit limit{10, 12};
    struct Case {
        std::string content;
        std::uint64_t stated;
        std::string script;
        std::optional<std::uint64_t> too_long;
    };
    const Case cases[] = {
        {"  \xEF\xBB\xBFvar" + std::string(20, ' '), 3, "\xEF\xBB\xBFvar", {}},
        {"\xEF\xBB\xBF  0123456789 \n", 4, "0123456789", {}},
        {"  0123456789a  ", 2, "", 11},
        {"0123456789", 100, "0123456789", {}},  // it shrank
    };
    for (const auto& c : cases) {
        write_file("in", c.content);
        auto file = open_input("in");
        ASSERT_TRUE(file.has_value());
        const Outcome got =
            outcome_of(detail::read_prepared(*file, regular_stating(c.stated), limit));
        EXPECT_EQ(got.bytes, c.script) << printable(bytes_of(c.content));
        EXPECT_EQ(got.too_long, c.too_long) << printable(bytes_of(c.content));
        EXPECT_EQ(got.io_error, "") << printable(bytes_of(c.content));
    }
}

TEST(ReadPrepared, AnEndlessDeviceStopsPastTheLimit) {
#ifdef _WIN32
    GTEST_SKIP() << "needs /dev/zero";
#else
    auto file = open_input("/dev/zero");
    ASSERT_TRUE(file.has_value());
    // The same endless input through read_prepared must also stop past measured_to 20.
    const Outcome got = outcome_of(detail::read_prepared(*file, file->info(), ByteLimit{10, 20}));
    ASSERT_TRUE(got.too_long.has_value());
    EXPECT_GT(*got.too_long, 20u);
#endif
}

std::string caused_by(const std::string& message, int code) {
    // Builds the expected report of a failure that wraps an OS error: the message, then the OS
    // text indented under "Caused by:".
    return "Error: " + message + "\n\nCaused by:\n    " + platform::os_error(code).text + "\n";
}

// Error factory for InputLimit: lengths up to 4 give no error, and longer ones give a message
// naming the length.
std::optional<CommandError> small_size_error(std::uint64_t n) {
    if (n <= 4) return std::nullopt;
    return CommandError::from_text("too long: " + std::to_string(n));
}

TEST(ReadInput, FailuresCarryTheCommandsContext) {
    TempDir dir;
    write_file("in.vjs", " var x; ");
    write_file("long", "abcdef");
    fs::create_directory("d");
    // The large limit holds every file here; the small one stops "long" at 6 bytes.
    const InputLimit large{{100, 100}, small_size_error};
    const InputLimit small{{4, 4}, small_size_error};

    auto read = read_input_file("in.vjs", context_read_script, large);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, bytes_of(" var x; "));
    auto script = read_prepared_script("in.vjs", context_read_script, large);
    ASSERT_TRUE(script.has_value());
    // read_prepared_script trims the surrounding spaces that read_input_file keeps.
    EXPECT_EQ(Bytes(script->bytes().begin(), script->bytes().end()), bytes_of("var x;"));

    auto over = read_input_file("long", context_read_compiled_resource, small);
    ASSERT_FALSE(over.has_value());
    // The report names the full 6 bytes, not the measured_to of 4.
    EXPECT_EQ(over.error().report(), "Error: too long: 6\n");
    auto over_script = read_prepared_script("long", context_read_script, small);
    ASSERT_FALSE(over_script.has_value());
    EXPECT_EQ(over_script.error().report(), "Error: too long: 6\n");

    // Both readers must give the same report for a missing file.
    const std::string missing_report =
        caused_by("failed to read Panorama JavaScript: none.vjs", os::kNoSuchFile);
    auto missing = read_input_file("none.vjs", context_read_script, large);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().report(), missing_report);
    auto missing_script = read_prepared_script("none.vjs", context_read_script, large);
    ASSERT_FALSE(missing_script.has_value());
    EXPECT_EQ(missing_script.error().report(), missing_report);

    // On POSIX the directory opens and its read fails; Windows refuses to open it.
    auto directory = read_input_file("d", context_read_compiled_resource, large);
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error().report(),
              caused_by("failed to read compiled voice resource: d", os::kIsDirectory));
    // For a directory the prepared read gives the same OS error, under its own command context.
    auto directory_script = read_prepared_script("d", context_read_script, large);
    ASSERT_FALSE(directory_script.has_value());
    EXPECT_EQ(directory_script.error().report(),
              caused_by("failed to read Panorama JavaScript: d", os::kIsDirectory));
}

}  // namespace
}  // namespace plova
