/*
 * Implements the string-table fixture builders. Each entry_part factory returns a closure that
 * copies its arguments and writes the raw bits only when the closure is called.
 * EntryStreamWriter::entry calls the index, key and value closures in that order on one shared
 * BitWriter. Only fixed_value checks its input. The record builders write each optional field only
 * when it is set.
 */
#include "support/string_table_writer.hpp"

#include <snappy.h>

#include <stdexcept>

namespace plova::testing {

namespace entry_part {

IndexPart next_index() {
    return {[](BitWriter& w) { w.boolean(true); }};
}

IndexPart jump_index(std::uint32_t delta) {
    return {[delta](BitWriter& w) { w.boolean(false).varint32(delta); }};
}

KeyPart no_key() {
    return {[](BitWriter& w) { w.boolean(false); }};
}

KeyPart key(std::string_view text) {
    // The text is copied into the closure because the string_view may no longer be valid by the
    // time write runs.
    return {
        [text = std::string(text)](BitWriter& w) { w.boolean(true).boolean(false).string(text); }};
}

KeyPart history_key(std::uint32_t position, std::uint32_t prefix_length, std::string_view rest) {
    return {[=, rest = std::string(rest)](BitWriter& w) {
        w.boolean(true).boolean(true).bits(position, 5).bits(prefix_length, 5).string(rest);
    }};
}

ValuePart no_value() {
    return {[](BitWriter& w) { w.boolean(false); }};
}

ValuePart fixed_value(std::span<const std::uint8_t> bytes, std::uint32_t bit_count) {
    // Two bytes allow a bit_count of at most 16, so 17 throws here rather than reading past the
    // data.
    if (bit_count > 8 * bytes.size()) {
        throw std::invalid_argument("fixed_value: more bits than bytes");
    }
    return {[data = Bytes(bytes.begin(), bytes.end()), bit_count](BitWriter& w) {
        w.boolean(true);
        // For bit_count 12 and bytes {0xAB, 0xCD}, the first pass writes 0xAB in 8 bits and the
        // second writes 0xCD & 0x0F = 0x0D in 4 bits.
        for (std::uint32_t i = 0; i < bit_count; i += 8) {
            const unsigned n = bit_count - i < 8 ? bit_count - i : 8;
            w.bits(data[i / 8] & ((1u << n) - 1), n);
        }
    }};
}

ValuePart value(std::span<const std::uint8_t> bytes, ValueLength form,
                std::optional<bool> compressed_flag, std::optional<std::uint32_t> stated_length) {
    // A stated length only changes the number written; the data is always written in full, so the
    // two can disagree.
    const std::uint32_t length = stated_length.value_or(static_cast<std::uint32_t>(bytes.size()));
    return {
        [data = Bytes(bytes.begin(), bytes.end()), form, compressed_flag, length](BitWriter& w) {
            w.boolean(true);
            // With no flag given, no bit is written at all, not even a false one.
            if (compressed_flag) w.boolean(*compressed_flag);
            if (form == ValueLength::Bits17) {
                w.bits(length, 17);
            } else {
                w.ubitvar(length);
            }
            w.bytes(data);
        }};
}

ValuePart compressed_value(std::span<const std::uint8_t> plain, ValueLength form) {
    // The written length is the size of the snappy block, not of the plain bytes.
    return value(snappy_block(plain), form, true);
}

}  // namespace entry_part

EntryStreamWriter& EntryStreamWriter::entry(const IndexPart& index, const KeyPart& key,
                                            const ValuePart& value) {
    index.write(out_);
    key.write(out_);
    value.write(out_);
    return *this;
}

Bytes snappy_block(std::span<const std::uint8_t> plain) {
    std::string block;
    ::snappy::Compress(reinterpret_cast<const char*>(plain.data()), plain.size(), &block);
    return Bytes(block.begin(), block.end());
}

Bytes CreateStringTable::record() const {
    ProtoWriter w;
    // Fields go out in ascending field-number order, and an unset optional writes nothing.
    if (name) w.string_field(1, *name);
    if (num_entries) w.int32_field(2, *num_entries);
    if (user_data_fixed_size) w.bool_field(3, *user_data_fixed_size);
    if (user_data_size) w.int32_field(4, *user_data_size);
    if (flags) w.int32_field(6, *flags);
    if (string_data) w.bytes_field(7, *string_data);
    if (data_compressed) w.bool_field(9, *data_compressed);
    if (using_varint_bitcounts) w.bool_field(10, *using_varint_bitcounts);
    return w.bytes();
}

Bytes UpdateStringTable::record() const {
    ProtoWriter w;
    if (table_id) w.int32_field(1, *table_id);
    if (num_changed_entries) w.int32_field(2, *num_changed_entries);
    if (string_data) w.bytes_field(3, *string_data);
    return w.bytes();
}

Bytes string_tables_record(const std::vector<SnapshotTable>& tables) {
    ProtoWriter record;
    for (const SnapshotTable& table : tables) {
        ProtoWriter t;
        if (table.table_name) t.string_field(1, *table.table_name);
        for (const SnapshotItem& item : table.items) {
            ProtoWriter i;
            if (item.str) i.string_field(1, *item.str);
            if (item.data) i.bytes_field(2, *item.data);
            // Each item is an embedded message under field 2 of its table, and each table sits
            // under field 1 of the record; an empty list yields an empty record.
            t.message_field(2, i);
        }
        record.message_field(1, t);
    }
    return record.bytes();
}

}  // namespace plova::testing
