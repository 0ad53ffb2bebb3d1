// The entry stream of a string table, its rows, the key history, values, instance
// baselines, snapshots and the container, on tables built directly.

#include "string_table/string_table.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "fault.hpp"
#include "string_table/container.hpp"
#include "support/string_table_writer.hpp"
#include "trevane/string_table/table_text.hpp"

namespace trevane {
namespace {

using plova::testing::bytes_of;
using plova::testing::EntryStreamWriter;
using namespace plova::testing::entry_part;
using plova::testing::ValueLength;
using plova::testing::ValuePart;
using Data = std::vector<std::uint8_t>;
using Settings = StringTable::Settings;
using testing::rows_of;

// The result of applying one stream: the indices that parse_update returned, in entry order, and
// the table's rows as rows_of renders them right after the call.
struct Applied {
    std::vector<std::int32_t> touched;
    std::vector<std::string> rows;
};

// The limits on unsupplied entries as a stream alone finds them.
UnsuppliedEntries& fresh() {
    static UnsuppliedEntries unsupplied;
    // Resetting the one static object on every call means that counts of unsupplied entries or
    // bytes from an earlier stream never carry into the next. A reference kept from an earlier
    // fresh() call is reset as well.
    unsupplied = {};
    return unsupplied;
}

// A throwaway baseline map is used, so tests of ordinary tables never look at baselines. The rows
// are captured straight after parsing, so later calls on the same table cannot change them.
Applied apply(StringTable& table, const Data& stream, std::int32_t count) {
    InstanceBaselines baselines;
    Applied out;
    out.touched = table.parse_update(baselines, stream, count, fresh());
    out.rows = rows_of(table);
    return out;
}

// The second constructor argument is the table's index, which the Container test reads back
// through index(). Here it is always 0, with default settings unless a test supplies its own.
StringTable make_table(std::string name = "t", Settings settings = {}) {
    return StringTable(std::move(name), 0, settings);
}

// ---- entries, indices and rows ----------------------------------------------

TEST(EntryStream, EntriesWithoutDataAreBuiltFromZeroBits) {
    struct Case {
        std::int32_t count;
        std::vector<std::int32_t> touched;
        std::vector<std::string> rows;
    };
    // With no data every bit reads as zero, so the index starts at -1 and steps to 1 and then 3.
    // Each row prints as index, empty key and "-" for no value. A count of zero or below, down to
    // INT_MIN, reads no entries at all.
    const Case cases[] = {
        {2, {1, 3}, {"1:=-", "3:=-"}},  // each entry: bit 0 and varint 0, index + 2
        {0, {}, {}},
        {-1, {}, {}},
        {INT_MIN, {}, {}},
    };
    for (const auto& c : cases) {
        StringTable table = make_table();
        const Applied a = apply(table, {}, c.count);
        EXPECT_EQ(a.touched, c.touched) << c.count;
        EXPECT_EQ(a.rows, c.rows) << c.count;
    }
}

TEST(EntryStream, RowsAreAddressedByPositionNotByIndex) {
    StringTable table = make_table();
    // Appends at index 5 (position 0) and index 6 (position 1); then index 0 changes
    // position 0 (6 + (2^32 - 8) + 2 wraps to 0), and index 1 changes position 1.
    const Data first = EntryStreamWriter()
                           .entry(jump_index(4), key("a"), value(bytes_of("A")))
                           .entry(next_index(), key("b"), value(bytes_of("B")))
                           .entry(jump_index(0xFFFFFFF8u), key("c"), no_value())
                           .entry(next_index(), no_key(), value(bytes_of("D")))
                           .bytes();
    // Only two rows exist, although four indices are touched. Entry 3 addresses position 0, the
    // row with index 5: it replaces the key with "c" and clears the value. Entry 4 addresses
    // position 1, the row with index 6: it keeps key "b" and takes the value "D", printed as 44.
    const Applied a = apply(table, first, 4);
    EXPECT_EQ(a.touched, (std::vector<std::int32_t>{5, 6, 0, 1}));
    EXPECT_EQ(a.rows, (std::vector<std::string>{"5:c=-", "6:b=44"}));

    // A negative index is no position: the entry appends a row.
    const Data second =
        EntryStreamWriter().entry(jump_index(0xFFFFFFFDu), no_key(), no_value()).bytes();
    // The index restarts at -1 for each stream: -1 + (2^32 - 3) + 2 wraps to -2. That index is not
    // a row position, so a third row is appended with no key and no value.
    const Applied b = apply(table, second, 1);
    EXPECT_EQ(b.touched, (std::vector<std::int32_t>{-2}));
    EXPECT_EQ(b.rows, (std::vector<std::string>{"5:c=-", "6:b=44", "-2:=-"}));
}

TEST(EntryStream, DecalPrecacheStreamsAreNotRead) {
    StringTable table = make_table("decalprecache");
    const Data stream = EntryStreamWriter().entry(next_index(), key("x"), no_value()).bytes();
    // The count of 2 exceeds the single entry written, yet nothing faults, because a table with
    // this name returns no indices and adds no rows.
    const Applied a = apply(table, stream, 2);
    EXPECT_TRUE(a.touched.empty());
    EXPECT_TRUE(a.rows.empty());
}

// ---- keys and their history -------------------------------------------------

// Keys "k00", "k01", ... so that a prefix of 3 bytes names the whole key.
std::string nth_key(int i) {
    // Numbers below 10 get a leading "0", so every key of the 40 used below is exactly three bytes
    // long.
    return "k" + std::string(i < 10 ? "0" : "") + std::to_string(i);
}

TEST(EntryStream, HistoryPrefixes) {
    struct Case {
        const char* what;
        std::vector<std::string> earlier;  // plain keys of the same stream
        std::uint32_t position, prefix_length;
        std::string expected;  // the key of the last entry (the rest is "!")
    };
    std::vector<std::string> k32, k33, k40;
    for (int i = 0; i < 40; ++i) {
        if (i < 32) k32.push_back(nth_key(i));
        if (i < 33) k33.push_back(nth_key(i));
        k40.push_back(nth_key(i));
    }
    // The history holds the last 32 keys of the stream, and positions count from the oldest key
    // kept. After 40 keys it holds k08 to k39, so position 5 is k13. A prefix longer than the
    // slot's text, or a position with no key yet, contributes nothing, and the key is the suffix
    // alone.
    const Case cases[] = {
        {"two bytes of the first key", {"abc"}, 0, 2, "ab!"},
        {"the whole slot text", {"abc"}, 0, 3, "abc!"},
        {"an empty prefix", {"abc"}, 0, 0, "!"},
        {"prefix longer than the slot's text", {"abc"}, 0, 4, "!"},
        {"position beyond the stream's keys", {"abc"}, 1, 2, "!"},
        {"no key before it", {}, 0, 0, "!"},
        {"the newest of a few", {"abc", "xyz"}, 1, 2, "xy!"},
        {"after 32 keys, position 0 is the first", k32, 0, 3, "k00!"},
        {"after 32 keys, position 31 is the last", k32, 31, 3, "k31!"},
        {"after 33 keys, position 0 is the second", k33, 0, 3, "k01!"},
        {"after 33 keys, position 31 is the newest", k33, 31, 3, "k32!"},
        {"after 40 keys, position 5 is the 14th", k40, 5, 3, "k13!"},
    };
    for (const auto& c : cases) {
        EntryStreamWriter w;
        // The earlier keys are plain entries with no value. next_index from -1 numbers them 0, 1,
        // ..., so every entry appends a row, and the history entry comes last.
        for (const auto& k : c.earlier) w.entry(next_index(), key(k), no_value());
        w.entry(next_index(), history_key(c.position, c.prefix_length, "!"), no_value());
        StringTable table = make_table();
        const auto count = static_cast<std::int32_t>(c.earlier.size() + 1);
        const Applied a = apply(table, w.bytes(), count);
        // With one appended row per entry, the last row is the one built from the history entry.
        ASSERT_EQ(a.rows.size(), c.earlier.size() + 1) << c.what;
        EXPECT_EQ(table.items().back().key, c.expected) << c.what;
    }
}

TEST(EntryStream, HistoryKeysAreKeysToo) {
    // A key built from a prefix enters the history like any other.
    const Data stream = EntryStreamWriter()
                            .entry(next_index(), key("abc"), no_value())
                            .entry(next_index(), history_key(0, 2, "x"), no_value())
                            .entry(next_index(), history_key(1, 3, "y"), no_value())
                            .bytes();
    // Trace: history_key(0, 2, "x") takes "ab" from "abc" and gives "abx". history_key(1, 3, "y")
    // takes position 1, now "abx", and gives "abxy".
    StringTable table = make_table();
    const Applied a = apply(table, stream, 3);
    EXPECT_EQ(a.touched, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(a.rows, (std::vector<std::string>{"0:abc=-", "1:abx=-", "2:abxy=-"}));
}

TEST(EntryStream, HistoryDoesNotReachAnEarlierStream) {
    StringTable table = make_table();
    apply(table, EntryStreamWriter().entry(next_index(), key("abc"), no_value()).bytes(), 1);
    // The second stream starts from -1, so next_index addresses row 0 again. Its history is empty,
    // so no prefix is taken and the key becomes "z" alone.
    apply(table,
          EntryStreamWriter().entry(next_index(), history_key(0, 2, "z"), no_value()).bytes(), 1);
    EXPECT_EQ(table.items().back().key, "z");
}

TEST(EntryStream, PrefixEndingInsideACharacterIsAnInternalFault) {
    struct Case {
        std::uint32_t prefix_length;
        bool fault;
        std::string key;
    };
    // "é" is 0xC3 0xA9, "€" is 0xE2 0x82 0xAC.
    const Case cases[] = {
        {1, false, "a!"}, {2, true, ""}, {3, false, "a\xC3\xA9!"},
        {4, true, ""},    {5, true, ""}, {6, false, "a\xC3\xA9\xE2\x82\xAC!"},
    };
    // Prefix lengths 1, 3 and 6 end after "a", after "é" and after "€". Lengths 2, 4 and 5 end in
    // the middle of a multi-byte character and must throw. The key field is unused in the fault
    // cases.
    for (const auto& c : cases) {
        const Data stream =
            EntryStreamWriter()
                .entry(next_index(), key("a\xC3\xA9\xE2\x82\xAC"), no_value())
                .entry(next_index(), history_key(0, c.prefix_length, "!"), no_value())
                .bytes();
        StringTable table = make_table();
        InstanceBaselines baselines;
        if (c.fault) {
            EXPECT_THROW((void)table.parse_update(baselines, stream, 2, fresh()), InternalFault)
                << c.prefix_length;
        } else {
            (void)table.parse_update(baselines, stream, 2, fresh());
            EXPECT_EQ(table.items().back().key, c.key) << c.prefix_length;
        }
    }
}

TEST(EntryStream, KeyStringsUpTo512Bytes) {
    const std::string long_key(512, 'q');
    StringTable table = make_table();
    // The limit is the string read; a prefix may make the key longer.
    const Data stream = EntryStreamWriter()
                            .entry(next_index(), key(long_key), no_value())
                            .entry(next_index(), history_key(0, 31, long_key), no_value())
                            .bytes();
    apply(table, stream, 2);
    // 31 prefix bytes from the 512-byte key plus a 512-byte suffix give 543 bytes, and no fault is
    // raised.
    EXPECT_EQ(table.items().back().key.size(), 543u);

    StringTable other = make_table();
    const Data too_long =
        EntryStreamWriter().entry(next_index(), key(long_key + "q"), no_value()).bytes();
    InstanceBaselines baselines;
    // One byte past 512 in the string read is enough to fault.
    EXPECT_THROW((void)other.parse_update(baselines, too_long, 1, fresh()), InternalFault);
}

TEST(EntryStream, InvalidKeyBytesBecomeReplacementCharacters) {
    StringTable table = make_table();
    apply(table, EntryStreamWriter().entry(next_index(), key("a\xFF!"), no_value()).bytes(), 1);
    // The byte 0xFF cannot start UTF-8, so it becomes U+FFFD, encoded as EF BF BD. The surrounding
    // bytes are kept as they are.
    EXPECT_EQ(table.items().back().key, "a\xEF\xBF\xBD!");
}

// ---- values -----------------------------------------------------------------

TEST(EntryStream, Values) {
    struct Case {
        const char* what;
        Settings settings;
        ValuePart part;
        std::string row;
    };
    const Data hello = bytes_of("hello");
    // Worked case for 12 fixed bits: the first byte supplies 8 bits (AB), and only the low four
    // bits of 0xFC remain, giving 0C. Settings decide which bits precede a value: a compressed bit
    // is read only for variable-size values with flags 1, and the length takes 17 bits unless
    // varint bitcounts are on.
    const Case cases[] = {
        {"fixed 12 bits, no compressed bit even with flags 1",
         {.user_data_size = 12, .flags = 1, .user_data_fixed_size = true},
         fixed_value(Data{0xAB, 0xFC}, 12),
         "0:=ab0c"},
        {"fixed 3 bits",
         {.user_data_size = 3, .user_data_fixed_size = true},
         fixed_value(Data{0x05}, 3),
         "0:=05"},
        {"fixed 0 bits is present and empty",
         {.user_data_size = 0, .user_data_fixed_size = true},
         fixed_value(Data{}, 0),
         "0:="},
        {"variable, flags 0: no compressed bit", {.flags = 0}, value(hello), "0:=68656c6c6f"},
        {"variable, flags 2: no compressed bit", {.flags = 2}, value(hello), "0:=68656c6c6f"},
        {"variable, flags 1: compressed bit clear",
         {.flags = 1},
         value(hello, ValueLength::Bits17, false),
         "0:=68656c6c6f"},
        {"variable, ubitvar length",
         {.using_varint_bitcounts = true},
         value(hello, ValueLength::Ubitvar),
         "0:=68656c6c6f"},
        {"variable, empty", {}, value(Data{}), "0:="},
    };
    for (const auto& c : cases) {
        // A second entry after the value shows that no bit more or less was read.
        const Data stream = EntryStreamWriter()
                                .entry(next_index(), no_key(), c.part)
                                .entry(next_index(), key("next"), no_value())
                                .bytes();
        StringTable table = make_table("t", c.settings);
        const Applied a = apply(table, stream, 2);
        // The rows print values in hex, so "hello" appears as 68656c6c6f.
        EXPECT_EQ(a.rows, (std::vector<std::string>{c.row, "1:next=-"})) << c.what;
    }

    // A 300-byte value with a ubitvar length (the 14-bit form).
    const Data long_value(300, 0x5A);
    // Varint bitcounts must be switched on for the ubitvar length to be read.
    StringTable table = make_table("t", {.using_varint_bitcounts = true});
    apply(table,
          EntryStreamWriter()
              .entry(next_index(), no_key(), value(long_value, ValueLength::Ubitvar))
              .entry(next_index(), key("next"), no_value())
              .bytes(),
          2);
    // rows_of is not used here; the 300 bytes are compared directly against the row's value
    // buffer.
    ASSERT_EQ(table.items().size(), 2u);
    ASSERT_TRUE(table.items()[0].value);
    EXPECT_EQ(*table.items()[0].value, long_value);
    EXPECT_EQ(table.items()[1].key, "next");
}

TEST(EntryStream, CompressedValuesAreSnappyBlocks) {
    Data plain;
    // The plain data is 200 bytes cycling through 0 to 6, repetitive enough to give a real
    // compressed block.
    for (int i = 0; i < 200; ++i) plain.push_back(static_cast<std::uint8_t>(i % 7));
    for (ValueLength form : {ValueLength::Bits17, ValueLength::Ubitvar}) {
        StringTable table =
            make_table("t", {.flags = 1, .using_varint_bitcounts = form == ValueLength::Ubitvar});
        const Data stream = EntryStreamWriter()
                                .entry(next_index(), key("z"), compressed_value(plain, form))
                                .entry(next_index(), key("next"), no_value())
                                .bytes();
        apply(table, stream, 2);
        ASSERT_EQ(table.items().size(), 2u);
        ASSERT_TRUE(table.items()[0].value);
        EXPECT_EQ(*table.items()[0].value, plain);
        EXPECT_EQ(table.items()[1].key, "next");
    }
}

TEST(EntryStream, InvalidCompressedValueIsAnInternalFault) {
    const Data blocks[] = {
        {},                  // empty
        {0x05, 0x00, 0x61},  // says 5 bytes, holds 1
        {0x80, 0x80, 0x80},  // header cut off
    };
    for (const Data& block : blocks) {
        StringTable table = make_table("t", {.flags = 1});
        const Data stream =
            EntryStreamWriter()
                .entry(next_index(), key("z"), value(block, ValueLength::Bits17, true))
                .bytes();
        InstanceBaselines baselines;
        EXPECT_THROW((void)table.parse_update(baselines, stream, 1, fresh()), InternalFault);
    }
}

// A value's flag bit alone, then for a variable-size table a stated length: the
// value's bytes are missing.
Data cut_value(std::optional<std::uint32_t> stated_length, int entries = 1) {
    // Each entry writes the next index, no key and a set value bit, then, when a length is given,
    // that length in 17 bits. No value bytes follow, so with two entries the second starts right
    // after the first's length and its bytes are missing too.
    EntryStreamWriter w;
    for (int i = 0; i < entries; ++i) {
        w.part(next_index()).part(no_key()).bits().boolean(true);
        if (stated_length) w.bits().bits(*stated_length, 17);
    }
    return w.bytes();
}

TEST(EntryStream, ValuesPastTheEndReadAsZeros) {
    // Whole bytes read as zeros without moving the reader; the bits of a last partial
    // byte are read as they come (here the zero padding).
    StringTable fixed = make_table("t", {.user_data_size = 12, .user_data_fixed_size = true});
    // 12 fixed bits with nothing left in the stream read as two zero bytes, printed 0000.
    EXPECT_EQ(apply(fixed, cut_value(std::nullopt), 1).rows, (std::vector<std::string>{"0:=0000"}));

    StringTable variable = make_table();
    // 131071 is the largest length 17 bits can state, so every byte of it is missing and reads as
    // zero.
    apply(variable, cut_value(131071), 1);
    ASSERT_EQ(variable.items().size(), 1u);
    ASSERT_TRUE(variable.items()[0].value);
    EXPECT_EQ(*variable.items()[0].value, Data(131071, 0));
}

// ---- rows changed by later entries -------------------------------------------

TEST(EntryStream, ChangingARow) {
    StringTable table = make_table();
    apply(table,
          EntryStreamWriter()
              .entry(next_index(), key("a"), value(bytes_of("1")))
              .entry(next_index(), key("b"), value(bytes_of("2")))
              .bytes(),
          2);
    // Row 0: a value but no key keeps the key; row 1: no value clears it.
    const Applied a = apply(table,
                            EntryStreamWriter()
                                .entry(next_index(), no_key(), value(bytes_of("3")))
                                .entry(next_index(), key("c"), no_value())
                                .bytes(),
                            2);
    EXPECT_EQ(a.touched, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(a.rows, (std::vector<std::string>{"0:a=33", "1:c=-"}));
}

// ---- instance baselines -----------------------------------------------------

TEST(ClassId, ParsesOnlySignedDecimalWithinRange) {
    struct Case {
        const char* text;
        std::int32_t id;
    };
    // Leading zeros and a single "+" or "-" are accepted. Whitespace, other characters, hex and
    // values outside int32 give -1, and so does a digit outside ASCII.
    const Case cases[] = {
        {"42", 42},
        {"+7", 7},
        {"-0", 0},
        {"007", 7},
        {"", -1},
        {"+", -1},
        {"-", -1},
        {" 5", -1},
        {"5 ", -1},
        {"5x", -1},
        {"2147483648", -1},
        {"2147483647", 2147483647},
        {"-2147483648", INT_MIN},
        {"-2147483649", -1},
        {"+-5", -1},
        {"0x10", -1},
        {"00000000000000000000012", 12},
        {"99999999999999999999999", -1},
        {"\xD9\xA3", -1},  // a non-ASCII digit
    };
    for (const auto& c : cases) EXPECT_EQ(parse_class_id(c.text), c.id) << '"' << c.text << '"';
}

// std::from_chars, which reads a sign only as "-", stands as the reference.
std::int32_t reference_class_id(const std::string& text) {
    std::string_view digits = text;
    // from_chars rejects a leading "+", so it is stripped here. A "-" right after it is refused,
    // because from_chars would otherwise accept "+-5" as -5.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') return -1;
    }
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // ec covers both an empty digit run and a value out of int32 range; the end check rejects
    // anything trailing, such as "5 " or "5x".
    if (ec != std::errc() || end != digits.data() + digits.size()) return -1;
    return value;
}

TEST(ClassId, AgreesWithFromChars) {
    // The fixed seed makes the 20,000 strings, each 0 to 12 characters long, the same on every
    // run.
    std::mt19937 rng(7);
    const std::string alphabet = "+-0123456789 x";
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const int length = static_cast<int>(rng() % 13);
        for (int k = 0; k < length; ++k) {
            // Mostly digits, so that long numbers near the limits come up.
            text += rng() % 4 == 0 ? alphabet[rng() % alphabet.size()]
                                   : static_cast<char>('0' + rng() % 10);
        }
        ASSERT_EQ(parse_class_id(text), reference_class_id(text)) << '"' << text << '"';
    }
}

TEST(InstanceBaselines, KeysNameTheClass) {
    const char* keys[] = {"42", "+7", "-0", "007", "", "+", " 5", "5x", "2147483648"};
    EntryStreamWriter w;
    std::uint8_t n = 0;
    // Each value is one byte equal to its key's place in the list, from 0 for "42" up to 8 for
    // "2147483648".
    for (const char* k : keys) w.entry(next_index(), key(k), value(Data{n++}));
    StringTable table = make_table("instancebaseline");
    InstanceBaselines baselines;
    (void)table.parse_update(baselines, w.bytes(), n, fresh());

    std::map<std::int32_t, Data> got;
    // The map pairs each class id with a shared buffer; copying out the bytes lets the whole
    // result be compared at once.
    for (const auto& [id, buffer] : baselines) got[id] = *buffer;
    // "007" replaces "+7"; the last of the invalid keys wins -1.
    EXPECT_EQ(got, (std::map<std::int32_t, Data>{{42, {0}}, {7, {3}}, {0, {2}}, {-1, {8}}}));
    // The baseline is the row's own buffer.
    EXPECT_EQ(baselines.at(42).get(), table.items()[0].value.get());
    EXPECT_EQ(baselines.at(-1).get(), table.items()[8].value.get());
}

TEST(InstanceBaselines, EntriesWithoutKey) {
    StringTable table = make_table("instancebaseline");
    InstanceBaselines baselines;
    (void)table.parse_update(
        baselines, EntryStreamWriter().entry(next_index(), key("12"), value(bytes_of("a"))).bytes(),
        1, fresh());
    // The first buffer is kept, so that it can be checked once row 0 has taken new values.
    const SharedBytes first = baselines.at(12);

    // Changing row 0 without a key registers under row 0's key; an appended row
    // without a key registers nothing.
    (void)table.parse_update(baselines,
                             EntryStreamWriter()
                                 .entry(next_index(), no_key(), value(bytes_of("b")))
                                 .entry(next_index(), no_key(), value(bytes_of("c")))
                                 .bytes(),
                             2, fresh());
    // The appended row 1 had no key, so class 12 stays the only one registered.
    ASSERT_EQ(baselines.size(), 1u);
    EXPECT_EQ(*baselines.at(12), bytes_of("b"));
    EXPECT_EQ(baselines.at(12).get(), table.items()[0].value.get());

    // An entry without a value clears the row and leaves the baseline registered.
    (void)table.parse_update(baselines,
                             EntryStreamWriter().entry(next_index(), no_key(), no_value()).bytes(),
                             1, fresh());
    EXPECT_FALSE(table.items()[0].value);
    EXPECT_EQ(*baselines.at(12), bytes_of("b"));
    EXPECT_EQ(*first, bytes_of("a"));  // an earlier buffer is never changed in place
}

TEST(InstanceBaselines, OnlyTheirTableRegisters) {
    // Names that differ from "instancebaseline" by a trailing letter or by case, and an unrelated
    // name, register nothing.
    for (const char* name : {"instancebaselines", "InstanceBaseline", "userinfo"}) {
        StringTable table = make_table(name);
        InstanceBaselines baselines;
        (void)table.parse_update(
            baselines,
            EntryStreamWriter().entry(next_index(), key("1"), value(bytes_of("a"))).bytes(), 1,
            fresh());
        EXPECT_TRUE(baselines.empty()) << name;
    }
}

// ---- bounds -----------------------------------------------------------------

TEST(EntryStream, CountsThatOutrunTheDataAreBounded) {
    // Entries that begin after the last bit: up to the limit they are rows of zero
    // bits, one more is an internal fault. Entries read from data do not count: here
    // eight entries of 3 bits fill the stream's 3 bytes exactly.
    EntryStreamWriter w;
    for (int i = 0; i < 8; ++i) w.entry(next_index(), no_key(), no_value());
    const Data data = w.bytes();
    ASSERT_EQ(data.size(), 3u);
    const Data empty;
    // Cases: from the empty stream, exactly the limit is allowed and one more faults. With the
    // 3-byte stream, its 8 read entries come on top of the limit, so limit + 8 passes and limit +
    // 9 faults.
    const auto limit = static_cast<std::int32_t>(kMaxEntriesPastEnd);
    struct Case {
        const Data* stream;
        std::int32_t count;
        bool fault;
    };
    const Case cases[] = {
        {&empty, limit, false},    {&empty, limit + 1, true}, {&empty, INT32_MAX, true},
        {&data, limit + 8, false}, {&data, limit + 9, true},
    };
    for (const auto& c : cases) {
        StringTable table = make_table();
        InstanceBaselines baselines;
        if (c.fault) {
            EXPECT_THROW((void)table.parse_update(baselines, *c.stream, c.count, fresh()),
                         InternalFault)
                << c.count;
        } else {
            // Success means one touched index per entry, including the entries past the end.
            EXPECT_EQ(table.parse_update(baselines, *c.stream, c.count, fresh()).size(),
                      static_cast<std::size_t>(c.count));
        }
    }
}

TEST(EntryStream, ValueBytesTheDataCannotSupplyAreBounded) {
    // A fixed size of -1 is 4,294,967,295 bits: far more than any stream holds.
    StringTable fixed = make_table("t", {.user_data_size = -1, .user_data_fixed_size = true});
    InstanceBaselines baselines;
    EXPECT_THROW((void)fixed.parse_update(baselines, cut_value(std::nullopt), 1, fresh()),
                 InternalFault);

    // Two 17-bit lengths of 131,071 missing bytes: the first fits the limit alone.
    const Data two_values = cut_value(131071, 2);
    StringTable one = make_table();
    EXPECT_NO_THROW((void)one.parse_update(baselines, two_values, 1, fresh()));
    StringTable two = make_table();
    EXPECT_THROW((void)two.parse_update(baselines, two_values, 2, fresh()), InternalFault);
}

TEST(EntryStream, LimitsCountTheStreamsOfAParserTogether) {
    InstanceBaselines baselines;
    const Data empty;
    const auto half = static_cast<std::int32_t>(kMaxEntriesPastEnd / 2);
    UnsuppliedEntries entries;
    StringTable a = make_table();
    StringTable b = make_table();
    // The counts add up in the shared entries object, not per table. After two half-limit calls,
    // one more entry on table a faults, though a alone has read only half.
    EXPECT_EQ(a.parse_update(baselines, empty, half, entries).size(), std::size_t(half));
    EXPECT_EQ(b.parse_update(baselines, empty, half, entries).size(), std::size_t(half));
    EXPECT_THROW((void)a.parse_update(baselines, empty, 1, entries), InternalFault);

    // 131,071 missing value bytes fit once, not in two streams.
    const Data one_value = cut_value(131071, 1);
    // A separate object for the byte test keeps the entry counts above out of it.
    UnsuppliedEntries bytes;
    EXPECT_NO_THROW((void)a.parse_update(baselines, one_value, 1, bytes));
    EXPECT_THROW((void)b.parse_update(baselines, one_value, 1, bytes), InternalFault);
}

TEST(EntryStream, RandomStreamsReadEveryEntryOrFault) {
    // Arbitrary bytes under arbitrary settings: each stream either yields one touched
    // index per entry or ends in an internal fault, never anything else.
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; ++i) {
        Data stream(rng() % 64);
        for (auto& b : stream) b = static_cast<std::uint8_t>(rng());
        // Sizes run from -4 to 35 and counts from -2 to 1197. Every flag and setting combination
        // comes up, including fixed sizes that are negative.
        const Settings settings{.user_data_size = static_cast<std::int32_t>(rng() % 40) - 4,
                                .flags = static_cast<std::int32_t>(rng() % 4),
                                .user_data_fixed_size = rng() % 2 == 0,
                                .using_varint_bitcounts = rng() % 2 == 0};
        StringTable table = make_table(rng() % 2 ? "instancebaseline" : "t", settings);
        const auto count = static_cast<std::int32_t>(rng() % 1200) - 2;
        InstanceBaselines baselines;
        try {
            const auto touched = table.parse_update(baselines, stream, count, fresh());
            // A negative count reads nothing, so the expected size is clamped at zero.
            ASSERT_EQ(touched.size(), static_cast<std::size_t>(std::max(count, 0)));
        } catch (const InternalFault&) {
        }
    }
}

// ---- snapshots --------------------------------------------------------------

using Item = proto::CDemoStringTables::ItemsT;

TEST(Snapshot, ReplacesTheRows) {
    struct Case {
        const char* what;
        std::vector<Item> items;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"shrinks", {{"x", Data{1}}}, {"0:x=01"}},
        {"grows",
         {{"x", Data{1}}, {"y", {}}, {{}, Data{3}}, {"w", Data{}}},
         {"0:x=01", "1:y=", "2:=03", "3:w="}},
        {"empties", {}, {}},
    };
    for (const auto& c : cases) {
        StringTable table = make_table();
        // Before the snapshot the rows have indices 7 and 8 (-1 + 6 + 2, then the next), so each
        // case checks that none of them survive.
        apply(table,
              EntryStreamWriter()
                  .entry(jump_index(6), key("a"), value(bytes_of("1")))
                  .entry(next_index(), key("b"), no_value())
                  .bytes(),
              2);
        // A non-const copy is passed, which leaves the case's items as they were.
        std::vector<Item> items = c.items;
        InstanceBaselines baselines;
        table.apply_snapshot(items, baselines);
        EXPECT_EQ(rows_of(table), c.rows) << c.what;
        // The table is not named "instancebaseline", so its rows register no baselines.
        EXPECT_TRUE(baselines.empty()) << c.what;
    }
}

TEST(Snapshot, InstanceBaselinesShareTheRowBuffers) {
    StringTable table = make_table("instancebaseline");
    InstanceBaselines baselines{{99, std::make_shared<const Data>(Data{9})}};
    // "5" appears twice, and the second time its value is empty. The item with no key and "x" both
    // fall to class -1.
    std::vector<Item> items = {{"5", Data{1}}, {{}, Data{2}}, {"x", Data{3}}, {"5", {}}};
    table.apply_snapshot(items, baselines);
    // The three ids are 5, -1 and the 99 that was already there.
    ASSERT_EQ(baselines.size(), 3u);
    // Class 5 points at row 3's buffer, the later of the two, not at row 0's.
    EXPECT_EQ(baselines.at(5).get(), table.items()[3].value.get());
    EXPECT_TRUE(baselines.at(5)->empty());
    EXPECT_EQ(*baselines.at(-1), Data{3});  // "" and then "x": the last wins
    EXPECT_EQ(*baselines.at(99), Data{9});  // a class the snapshot does not name
}

TEST(Snapshot, FillsADecalPrecacheTable) {
    StringTable table = make_table("decalprecache");
    std::vector<Item> items = {{"d", Data{1}}};
    InstanceBaselines baselines;
    table.apply_snapshot(items, baselines);
    // Although streams for this name are not read, a snapshot still fills its rows.
    EXPECT_EQ(rows_of(table), (std::vector<std::string>{"0:d=01"}));
}

// ---- the container ----------------------------------------------------------

TEST(Container, NamesLeadToTheNewestTable) {
    StringTableContainer tables;
    tables.add(StringTable("a", 0, {}));
    tables.add(StringTable("b", 1, {}));
    tables.add(StringTable("a", 2, {}));
    ASSERT_EQ(tables.size(), 3u);
    // Two tables are named "a"; the name leads to the one added last, whose index is 2.
    EXPECT_EQ((*tables.get_by_name("a"))->index(), 2);
    EXPECT_EQ((*tables.get_by_name("b"))->index(), 1);
    EXPECT_EQ(tables.get_by_id(0)->name(), "a");
    // Ids below zero and ids at or past the table count give nullptr rather than faulting.
    for (std::int32_t id : {-1, 3, INT32_MIN, INT32_MAX}) EXPECT_EQ(tables.get_by_id(id), nullptr);

    const auto missing = tables.get_by_name("c");
    ASSERT_FALSE(missing);
    // A missing name yields an error value rather than a table, and its message ends with the name
    // that was asked for.
    EXPECT_EQ(missing.error().to_string(), "String table not found for the given name c");
}

}  // namespace
}  // namespace trevane
