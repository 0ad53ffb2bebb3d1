#pragma once
// A string table: named rows pairing a key text with an optional byte value, changed
// by bit-packed entry streams (table creation and updates) and replaced by snapshots.
//
// Two names mean something here: rows of "instancebaseline" register instance
// baselines (the row's value, shared, under the class id its key names), and the
// entry streams of "decalprecache" are not read at all.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proto/records.hpp"

namespace trevane {

class BitReader;

// One value buffer, shared by its row and, for "instancebaseline", by the baselines.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Class id -> encoded baseline fields of that class (the Context's instance_baselines).
using InstanceBaselines = std::map<std::int32_t, SharedBytes>;

inline constexpr std::string_view kInstanceBaselineTable = "instancebaseline";
inline constexpr std::string_view kDecalPrecacheTable = "decalprecache";

// Limits on what the entry streams of one parser build from bits they do not have,
// summed over all its streams and tables. Such entries and bytes come from nothing a
// real recording produces: every entry it counts is encoded in full, in at least 3
// bits, and only a recording cut inside its last frame has a stream that runs past its
// data, once. Without them a count taken from a message (up to 2^31 - 1) would append
// rows, or zero-filled values of up to 512 MiB each, from a few bytes of input; and
// limits per stream alone would let many small update messages add up, each with its
// rows and zeros kept by the table. Going past either is an internal fault.
//
// Entries that begin after their stream's last bit.
inline constexpr std::uint32_t kMaxEntriesPastEnd = 1024;
// Value bytes that their stream could not supply and that therefore read as zeros.
// One full-size 17-bit length fits.
inline constexpr std::uint64_t kMaxUnsuppliedValueBytes = 1u << 17;

// What a parser's entry streams have used of those limits so far.
struct UnsuppliedEntries {
    std::uint32_t entries_past_end = 0;
    std::uint64_t value_bytes = 0;
};

struct StringTableItem {
    std::string key;         // "" when the row never received one
    SharedBytes value;       // null when the last entry that wrote the row carried none
    std::int32_t index = 0;  // the index the row was appended with, or its snapshot position
};

// The class id a baseline key names: an optional sign and one or more ASCII digits
// within the signed 32-bit range; any other text (empty, a lone sign, a space, a
// value out of range) gives -1.
std::int32_t parse_class_id(std::string_view text);

class StringTable {
public:
    struct Settings {
        std::int32_t user_data_size = 0;  // for fixed-size values, their length in bits
        std::int32_t flags = 0;           // bit 0: variable-size values carry a compressed flag
        bool user_data_fixed_size = false;
        bool using_varint_bitcounts = false;  // value lengths are ubitvars, not 17 bits
    };

    // A table without rows; `index` is its position (table id) in the container.
    StringTable(std::string name, std::int32_t index, Settings settings);

    const std::string& name() const { return name_; }
    std::int32_t index() const { return index_; }
    const Settings& settings() const { return settings_; }
    // Rows in position order. Positions, not StringTableItem::index, address rows:
    // the two differ once a stream appends an entry beyond the end of the list.
    const std::vector<StringTableItem>& items() const { return items_; }

    // Applies `count` entries of the bit stream `stream` (none when count <= 0) and
    // returns the index of each entry read, in stream order. Never fails: bits past
    // the end read as zero. Internal faults: a key longer than 512 bytes, a history
    // prefix that ends inside a multi-byte character, a compressed value that is not
    // a valid raw Snappy block, and going past the limits above, counted in `unsupplied`
    // together with the parser's earlier streams.
    std::vector<std::int32_t> parse_update(InstanceBaselines& baselines,
                                           std::span<const std::uint8_t> stream, std::int32_t count,
                                           UnsuppliedEntries& unsupplied);

    // Replaces the rows with a snapshot's: row i gets index i, the item's key and its
    // data (moved out of the item) as a present value, empty when absent.
    void apply_snapshot(std::span<proto::CDemoStringTables::ItemsT> items,
                        InstanceBaselines& baselines);

private:
    static constexpr std::size_t kHistorySize = 32;

    void read_key(BitReader& reader, std::uint64_t key_count, std::string& key);
    SharedBytes read_value(BitReader& reader, UnsuppliedEntries& unsupplied) const;

    // Rows of this table register instance baselines.
    bool registers_baselines() const { return name_ == kInstanceBaselineTable; }

    std::string name_;
    std::vector<StringTableItem> items_;
    // Keys of the stream being read, by key count mod 32. Kept for the table's life
    // so their capacity is reused, but a stream only reads slots it wrote itself.
    std::array<std::string, kHistorySize> key_history_;
    std::int32_t index_;
    Settings settings_;
};

}  // namespace trevane
