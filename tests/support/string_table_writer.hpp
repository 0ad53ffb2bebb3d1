#pragma once
// String-table fixtures: the bit-packed entry stream of table creation and updates,
// and the records that carry it (CreateStringTable, UpdateStringTable, snapshots).
//
// An entry is stated as its three parts, in stream order: the index step, the key
// and the value. The writer writes exactly those bits and checks nothing, so a test
// can state references beyond the stream's keys or lengths beyond the data.
//
//   using namespace plova::testing::entry_part;
//   const Bytes stream = EntryStreamWriter()
//                            .entry(next_index(), key("abc"), no_value())
//                            .entry(next_index(), history_key(0, 2, "x"), no_value())
//                            .bytes();
//   const Bytes record = CreateStringTable{.name = "t", .num_entries = 2,
//                                          .string_data = stream}.record();

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/bit_writer.hpp"
#include "support/proto_writer.hpp"

namespace plova::testing {

// How a variable-size value states its byte length.
enum class ValueLength : std::uint8_t {
    Bits17,   // 17 bits, unsigned
    Ubitvar,  // the shortest ubitvar
};

// One part of an entry: the bits it writes. The tag keeps the three kinds apart.
template <class Tag>
struct EntryPart {
    std::function<void(BitWriter&)> write;
};
using IndexPart = EntryPart<struct IndexTag>;
using KeyPart = EntryPart<struct KeyTag>;
using ValuePart = EntryPart<struct ValueTag>;

namespace entry_part {

// Index: bit 1 (index + 1), or bit 0 and a varint32 (index + delta + 2).
IndexPart next_index();
IndexPart jump_index(std::uint32_t delta);

// Key: bit 0 (none); or bit 1, history bit 0 and the string; or bit 1, history bit 1,
// 5 bits of position, 5 bits of prefix length and the string.
KeyPart no_key();
KeyPart key(std::string_view text);
KeyPart history_key(std::uint32_t position, std::uint32_t prefix_length, std::string_view rest);

// Value: bit 0 (none), or bit 1 followed by the value's own bits.
ValuePart no_value();
// A fixed-size table's value: the first bit_count bits of `bytes`, low bits first.
ValuePart fixed_value(std::span<const std::uint8_t> bytes, std::uint32_t bit_count);
// A variable-size table's value: the compressed flag when one is given, the length
// (bytes.size() unless stated), then the bytes.
ValuePart value(std::span<const std::uint8_t> bytes, ValueLength form = ValueLength::Bits17,
                std::optional<bool> compressed_flag = std::nullopt,
                std::optional<std::uint32_t> stated_length = std::nullopt);
// The same with the bytes replaced by libsnappy's raw block of them and the
// compressed flag set.
ValuePart compressed_value(std::span<const std::uint8_t> plain,
                           ValueLength form = ValueLength::Bits17);

}  // namespace entry_part

class EntryStreamWriter {
public:
    EntryStreamWriter& entry(const IndexPart& index, const KeyPart& key, const ValuePart& value);
    // Any one part alone, for entries cut short.
    template <class Tag>
    EntryStreamWriter& part(const EntryPart<Tag>& p) {
        p.write(out_);
        return *this;
    }

    // The stream itself, for hand-made tails.
    BitWriter& bits() { return out_; }
    Bytes bytes() const { return out_.bytes(); }

private:
    BitWriter out_;
};

// libsnappy's raw block (no framing) of the bytes.
Bytes snappy_block(std::span<const std::uint8_t> plain);

// CSvcMsgCreateStringTable; absent fields are not written.
struct CreateStringTable {
    std::optional<std::string> name = std::nullopt;
    std::optional<std::int32_t> num_entries = std::nullopt;
    std::optional<bool> user_data_fixed_size = std::nullopt;
    std::optional<std::int32_t> user_data_size = std::nullopt;
    std::optional<std::int32_t> flags = std::nullopt;
    std::optional<Bytes> string_data = std::nullopt;
    std::optional<bool> data_compressed = std::nullopt;
    std::optional<bool> using_varint_bitcounts = std::nullopt;

    Bytes record() const;
};

// CSvcMsgUpdateStringTable; absent fields are not written.
struct UpdateStringTable {
    std::optional<std::int32_t> table_id = std::nullopt;
    std::optional<std::int32_t> num_changed_entries = std::nullopt;
    std::optional<Bytes> string_data = std::nullopt;

    Bytes record() const;
};

// CDemoStringTables: tables of (table_name, items of (str, data)).
struct SnapshotItem {
    std::optional<std::string> str = std::nullopt;
    std::optional<Bytes> data = std::nullopt;
};
struct SnapshotTable {
    std::optional<std::string> table_name = std::nullopt;
    std::vector<SnapshotItem> items = {};
};
Bytes string_tables_record(const std::vector<SnapshotTable>& tables);

}  // namespace plova::testing
