// String tables: created and updated by svc messages, replaced by snapshots. They are
// kept on every run; observers only choose whether they hear about them.

#include <string_view>
#include <utility>
#include <vector>

#include "compress/snappy.hpp"
#include "fault.hpp"
#include "parser/parser.hpp"
#include "proto/decoder.hpp"

namespace trevane {

namespace {

std::span<const std::uint8_t> bytes_or_empty(const std::optional<proto::Bytes>& bytes) {
    if (!bytes) return {};
    return *bytes;
}

}  // namespace

Parser::Result Parser::handle_create_string_table(std::span<const std::uint8_t> payload) {
    auto message = proto::decode<proto::CSvcMsgCreateStringTable>(payload);
    if (!message) return std::unexpected(ParserError::ProtobufDecode{std::move(message.error())});
    Context& ctx = *context_;

    StringTable table(message->name.value_or(std::string()),
                      static_cast<std::int32_t>(ctx.string_tables.size()),
                      StringTable::Settings{
                          .user_data_size = message->user_data_size.value_or(0),
                          .flags = message->flags.value_or(0),
                          .user_data_fixed_size = message->user_data_fixed_size.value_or(false),
                          .using_varint_bitcounts = message->using_varint_bitcounts.value_or(false),
                      });

    std::span<const std::uint8_t> stream = bytes_or_empty(message->string_data);
    std::vector<std::uint8_t> decompressed;
    if (message->data_compressed.value_or(false)) {
        // The whole stream is one block; uncompressed_size is not consulted.
        if (auto r = snappy::decompress_into(stream, decompressed); !r) {
            return std::unexpected(ParserError::SnapDecompress{r.error()});
        }
        stream = decompressed;
    }

    // Baselines of "instancebaseline" are registered here, before the table is added.
    const std::vector<std::int32_t> touched =
        table.parse_update(ctx.instance_baselines, stream, message->num_entries.value_or(0),
                           ctx.string_table_unsupplied);
    const StringTable& added = ctx.string_tables.add(std::move(table));
    return notify(Interest::StringTable,
                  [&](Observer& o) { return o.on_string_table(ctx, added, touched); });
}

// Updates are the costly part, so they are decoded only when asked for: all of them
// with AllStringTables, only those of "instancebaseline" with Entities.
Parser::Result Parser::handle_update_string_table(std::span<const std::uint8_t> payload) {
    if (!wants(Interest::AllStringTables) && !wants(Interest::Entities)) return {};
    auto message = proto::decode<proto::CSvcMsgUpdateStringTable>(payload);
    if (!message) return std::unexpected(ParserError::ProtobufDecode{std::move(message.error())});
    if (wants(Interest::AllStringTables)) return update_string_table(*message);

    const StringTable* table = context_->string_tables.get_by_id(message->table_id.value_or(0));
    if (table == nullptr) internal_fault("string table update names no table");
    if (table->name() != kInstanceBaselineTable) return {};
    return update_string_table(*message);
}

Parser::Result Parser::update_string_table(const proto::CSvcMsgUpdateStringTable& message) {
    Context& ctx = *context_;
    StringTable* table = ctx.string_tables.get_by_id(message.table_id.value_or(0));
    if (table == nullptr) internal_fault("string table update names no table");
    // An update is never compressed as a whole, whatever its table's creation said.
    const std::vector<std::int32_t> touched =
        table->parse_update(ctx.instance_baselines, bytes_or_empty(message.string_data),
                            message.num_changed_entries.value_or(0), ctx.string_table_unsupplied);
    return notify(Interest::StringTable,
                  [&](Observer& o) { return o.on_string_table(ctx, *table, touched); });
}

// Each snapshot table replaces the rows of the table of its name; the tables before a
// missing one stay applied. Nobody is notified.
Parser::Result Parser::handle_string_tables(proto::CDemoStringTables&& tables) {
    Context& ctx = *context_;
    for (auto& snapshot : tables.tables) {
        const std::string_view name =
            snapshot.table_name ? std::string_view(*snapshot.table_name) : std::string_view();
        auto table = ctx.string_tables.get_by_name(name);
        if (!table) return std::unexpected(ParserError::StringTable{std::move(table.error())});
        (*table)->apply_snapshot(snapshot.items, ctx.instance_baselines);
    }
    return {};
}

}  // namespace trevane
