/*
 * Decodes string-table entry streams and snapshots into rows, and records rows of the baseline
 * table in the instance-baseline map. parse_update drives each entry: it advances the index, reads
 * an optional key through read_key, which may reuse a prefix from the key history, and reads an
 * optional value through read_value. It then overwrites the row at that index or appends a new
 * row. The limits on unsupplied data accumulate in the caller's UnsuppliedEntries, so one object
 * must span all of a parser's streams.
 */
#include "string_table/string_table.hpp"

#include <algorithm>
#include <utility>

#include "compress/snappy.hpp"
#include "fault.hpp"
#include "stream/reader/slice.hpp"

namespace trevane {

std::int32_t parse_class_id(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Empty text and a lone sign give -1; "-0" gives 0.
    if (text.empty()) return -1;
    // The magnitude stops growing past 2^31, the most a negative id needs, so it
    // cannot overflow however many digits follow.
    constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 31;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > kMaxMagnitude) return -1;
    }
    // Only a negative value can reach 2^31 here; the 64-bit negation turns "-2147483648" into
    // INT32_MIN.
    if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
    // "2147483648" exceeds INT32_MAX and gives -1, while "2147483647" is kept.
    if (value == kMaxMagnitude) return -1;
    return static_cast<std::int32_t>(value);
}

StringTable::StringTable(std::string name, std::int32_t index, Settings settings)
    : name_(std::move(name)), index_(index), settings_(settings) {}

void StringTable::read_key(BitReader& reader, std::uint64_t key_count, std::string& key) {
    if (!reader.read_bool()) {
        key = reader.read_string();
        return;
    }
    // A prefix of one of the stream's last 32 keys; the position counts from the
    // oldest of them once the stream has 32 keys.
    const std::uint32_t position = reader.read_bits(5);
    const std::uint32_t length = reader.read_bits(5);
    const std::uint64_t slot =
        key_count < kHistorySize ? position : (position + key_count) % kHistorySize;
    const std::string& earlier = key_history_[slot];
    // Before 32 keys, slot < key_count rejects slots this stream has not written, so keys left
    // from an earlier stream are never used. A missing slot or a key shorter than `length` falls
    // back to reading the whole key.
    if (slot < key_count && earlier.size() >= length) {
        // History texts are valid UTF-8; a cut before a continuation byte splits a
        // character.
        if (length < earlier.size() &&
            (static_cast<unsigned char>(earlier[length]) & 0xC0) == 0x80) {
            internal_fault("string table key prefix ends inside a character");
        }
        key.assign(earlier, 0, length);
        key += reader.read_string();
    } else {
        key = reader.read_string();
    }
}

SharedBytes StringTable::read_value(BitReader& reader, UnsuppliedEntries& unsupplied) const {
    std::uint32_t bits;
    bool compressed = false;
    // A fixed size is already a bit count and never carries the compressed flag. A variable size
    // is a byte length, so its bit count is a multiple of 8.
    if (settings_.user_data_fixed_size) {
        bits = static_cast<std::uint32_t>(settings_.user_data_size);
    } else {
        if ((settings_.flags & 1) != 0) compressed = reader.read_bool();
        const std::uint32_t length =
            settings_.using_varint_bitcounts ? reader.read_ubitvar() : reader.read_bits(17);
        bits = length * 8u;  // unsigned 32-bit, as the stream defines it
    }

    // The whole bytes read as zeros when the stream cannot supply them all; such
    // zeros are allocated only within the parser's limit.
    const std::uint64_t whole = bits / 8;
    // When the stream is short, every whole byte of the value is counted, not just the missing
    // ones. Trailing bits of a fixed size that is not a multiple of 8 are never counted.
    if (reader.bits_left() < whole * 8) {
        unsupplied.value_bytes += whole;
        if (unsupplied.value_bytes > kMaxUnsuppliedValueBytes) {
            internal_fault("string table values run far past the end of their stream");
        }
    }
    std::vector<std::uint8_t> bytes = reader.read_bits_as_bytes(bits);
    if (compressed) {
        auto plain = snappy::decompress(bytes);
        if (!plain) {
            internal_fault("string table value is not a valid Snappy block: " +
                           plain.error().to_string());
        }
        return std::make_shared<const std::vector<std::uint8_t>>(std::move(*plain));
    }
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

std::vector<std::int32_t> StringTable::parse_update(InstanceBaselines& baselines,
                                                    std::span<const std::uint8_t> stream,
                                                    std::int32_t count,
                                                    UnsuppliedEntries& unsupplied) {
    std::vector<std::int32_t> touched;
    // Streams of this table return no indices and leave rows and key history untouched.
    if (name_ == kDecalPrecacheTable || count <= 0) return touched;

    BitReader reader(stream);
    // Every entry takes at least 3 bits, so this is all the data can hold.
    touched.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(count),
        reader.bits_left() / 3 +
            (kMaxEntriesPastEnd - std::min(unsupplied.entries_past_end, kMaxEntriesPastEnd)))));

    std::uint32_t index = 0xFFFFFFFF;  // -1; index arithmetic wraps modulo 2^32
    std::uint64_t key_count = 0;
    for (std::int32_t entry = 0; entry < count; ++entry) {
        // The short-circuit means only entries that begin with no bits left are counted.
        if (reader.bits_left() == 0 && ++unsupplied.entries_past_end > kMaxEntriesPastEnd) {
            internal_fault("string table entry count outruns its data");
        }

        // A set bit steps to the next index; otherwise the varint gives the gap. The first entry
        // is therefore 0 or, from -1 + v + 2, v + 1.
        index = reader.read_bool() ? index + 1 : index + reader.read_varint32() + 2;
        const auto position = static_cast<std::int32_t>(index);
        // A wrapped negative index, or one at or past the row count, is appended rather than
        // matched, so a row's position and its index can differ.
        const bool in_rows = position >= 0 && static_cast<std::size_t>(position) < items_.size();

        const bool has_key = reader.read_bool();
        std::string key;
        if (has_key) {
            read_key(reader, key_count, key);
            // Only keyed entries advance key_count, so keyless entries do not shift the history
            // positions.
            key_history_[key_count % kHistorySize] = key;  // reuses the slot's capacity
            ++key_count;
        }

        SharedBytes value;
        if (reader.read_bool()) {
            value = read_value(reader, unsupplied);
            if (registers_baselines()) {
                // The class is named by the entry's key, else by the row it changes.
                const std::string* text = has_key ? &key
                                          : in_rows
                                              ? &items_[static_cast<std::size_t>(position)].key
                                              : nullptr;
                // This runs before the row is updated, so a keyless entry takes its class from the
                // row's current key. A key that is not a class id registers under -1.
                if (text != nullptr) baselines[parse_class_id(*text)] = value;
            }
        }

        // A keyless entry keeps the row's key but replaces its value, setting it to null when the
        // entry carries none.
        if (in_rows) {
            StringTableItem& row = items_[static_cast<std::size_t>(position)];
            if (has_key) row.key = std::move(key);
            row.value = std::move(value);
        } else {
            // A keyless appended row gets an empty key.
            items_.push_back(StringTableItem{std::move(key), std::move(value), position});
        }
        touched.push_back(position);
    }
    return touched;
}

void StringTable::apply_snapshot(std::span<proto::CDemoStringTables::ItemsT> items,
                                 InstanceBaselines& baselines) {
    // Every row in range is rewritten below, and rows past the snapshot's length are dropped.
    items_.resize(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        StringTableItem& row = items_[i];
        row.index = static_cast<std::int32_t>(i);
        row.key = item.str ? std::move(*item.str) : std::string();
        row.value = std::make_shared<const std::vector<std::uint8_t>>(
            item.data ? std::move(*item.data) : std::vector<std::uint8_t>());
        // An absent or empty key registers its value under class id -1.
        if (registers_baselines()) baselines[parse_class_id(row.key)] = row.value;
    }
}

}  // namespace trevane
