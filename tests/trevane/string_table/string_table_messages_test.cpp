// String tables through whole demos: CreateStringTable, the gate of UpdateStringTable,
// snapshots from StringTables and FullPacket, their errors and notifications.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fault.hpp"
#include "parser/parser.hpp"
#include "string_table/container.hpp"
#include "support/demo_writer.hpp"
#include "support/memory_file.hpp"
#include "support/string_table_writer.hpp"
#include "trevane/string_table/table_text.hpp"

namespace trevane {
namespace {

using plova::testing::bytes_of;
using plova::testing::CreateStringTable;
using plova::testing::DemoWriter;
using plova::testing::EntryStreamWriter;
using plova::testing::MemoryFile;
using plova::testing::PacketBuilder;
using plova::testing::snappy_block;
using plova::testing::SnapshotTable;
using plova::testing::string_tables_record;
using plova::testing::UpdateStringTable;
using namespace plova::testing::entry_part;
using testing::rows_of;
using Data = std::vector<std::uint8_t>;
using Log = std::vector<std::string>;
namespace kind = plova::testing::demo_kind;

// Wraps interest_bit in a constexpr function so the constants below can be built at compile time
// and OR'd together into the mask that TableObserver::interests returns.
constexpr std::uint64_t bit(Interest i) {
    return interest_bit(i);
}
// These masks pick which observer callbacks run and, as TheGate shows, which UpdateStringTable
// messages are decoded at all. kTable alone gets notified of creates but applies no update.
// kEntities applies updates to instancebaseline only. kAllTables applies updates to every table.
constexpr std::uint64_t kSvc = bit(Interest::SvcMessage);
constexpr std::uint64_t kEntities = bit(Interest::Entities);
constexpr std::uint64_t kAllTables = bit(Interest::AllStringTables);
constexpr std::uint64_t kTable = bit(Interest::StringTable);
constexpr std::uint64_t kDemo = bit(Interest::DemoCommand);

// The message kinds put into packets for CreateStringTable and UpdateStringTable records;
// TableObserver logs them as "svc 44" and "svc 45".
constexpr std::uint32_t kCreate = 44;
constexpr std::uint32_t kUpdate = 45;

// Joins the touched indices with commas inside brackets, for example {1,3} gives "[1,3]" and an
// empty span gives "[]", so log lines compare as plain strings.
std::string list_text(std::span<const std::int32_t> values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += (i ? "," : "") + std::to_string(values[i]);
    }
    return out + "]";
}

// Logs its string-table, svc and demo-command callbacks; can fail on_string_table.
class TableObserver : public Observer {
public:
    // The log is shared through a shared_ptr so that run() can still read what was logged after
    // the observer has been handed to register_observer.
    TableObserver(std::uint64_t mask, std::shared_ptr<Log> log, bool fail_tables = false)
        : mask_(mask), log_(std::move(log)), fail_tables_(fail_tables) {}

    std::uint64_t interests() override { return mask_; }
    ObserverResult on_string_table(const Context&, const StringTable& table,
                                   std::span<const std::int32_t> touched) override {
        // One line per notification, in the form "table <name>#<index> <touched> rows <row
        // count>", for example "table t#0 [1,3] rows 2"; an unnamed table gives "table #0 ...".
        log_->push_back("table " + table.name() + "#" + std::to_string(table.index()) + " " +
                        list_text(touched) + " rows " + std::to_string(table.items().size()));
        // The entry is logged before failing, so the log still records the notification whose
        // callback stopped the run; ObserverErrorKeepsTheTable relies on this.
        if (fail_tables_) return std::unexpected(ObserverFailure{"observer says no", {}});
        return {};
    }
    // Logs only the message kind, so tests can check where svc callbacks fall relative to table
    // notifications.
    ObserverResult on_svc_message(const Context&, std::uint32_t k, Bytes) override {
        log_->push_back("svc " + std::to_string(k));
        return {};
    }
    ObserverResult on_demo_command(const Context&, std::uint32_t k, Bytes) override {
        log_->push_back("demo " + std::to_string(k));
        return {};
    }

private:
    std::uint64_t mask_;
    std::shared_ptr<Log> log_;
    bool fail_tables_;
};

// Result of one run: the parser (kept so its context can be inspected afterwards), the outcome of
// run_to_end, and a copy of the observer's log.
struct DemoRun {
    std::expected<Parser, ParserError> parser;
    std::expected<void, ParserError> result;
    Log log;

    // Dereferences parser, so it is valid only when Parser::create succeeded.
    const Context& context() const { return parser->context(); }
    const StringTableContainer& tables() const { return context().string_tables; }
    // Returns the single row "no table" when the id is unknown, so a missing table shows up as a
    // failed comparison rather than a null dereference.
    std::vector<std::string> rows(std::int32_t id) const {
        const StringTable* t = tables().get_by_id(id);
        return t ? rows_of(*t) : std::vector<std::string>{"no table"};
    }
};

// Runs the demo with one TableObserver of the given mask (none when the mask is 0).
DemoRun run(DemoWriter demo, std::uint64_t mask, bool fail_tables = false) {
    // result starts out value-initialised and is overwritten only when the parser was created.
    DemoRun r{Parser::create(std::make_unique<MemoryFile>(demo.file_info().bytes())), {}, {}};
    EXPECT_TRUE(r.parser.has_value());
    if (!r.parser) return r;
    auto log = std::make_shared<Log>();
    // A mask of 0 registers no observer at all, which is how RunsWithoutAnyObserver and the "no
    // observer" gate case run with no callbacks.
    if (mask != 0) r.parser->register_observer(TableObserver(mask, log, fail_tables));
    r.result = r.parser->run_to_end();
    // The log is copied after run_to_end, so it also holds the entries logged before a failure.
    r.log = *log;
    return r;
}

// One Packet at tick 1 after the SyncTick, holding the messages in order.
DemoWriter demo_of(const std::vector<std::pair<std::uint32_t, Data>>& messages) {
    PacketBuilder packet;
    for (const auto& [k, payload] : messages) packet.message(k, payload);
    DemoWriter demo;
    // The SyncTick at tick 0 comes before the packet, which sits at tick 1.
    demo.sync_tick(0).packet(1, packet.bytes());
    return demo;
}

// A CreateStringTable record with only a name, an entry count and an uncompressed entry stream
// set.
Data create(std::string name, const Data& stream, std::int32_t entries) {
    return CreateStringTable{.name = std::move(name), .num_entries = entries, .string_data = stream}
        .record();
}

// One entry per key, each appending a row with that key and the key's bytes as value.
Data keyed_rows(const std::vector<std::string>& keys) {
    EntryStreamWriter w;
    // next_index() places each entry on the row after the previous one, so keys {"a","b"} become
    // rows "0:a=61" and "1:b=62", where the value is the key's bytes in hex.
    for (const auto& k : keys) w.entry(next_index(), key(k), value(bytes_of(k)));
    return w.bytes();
}

// One entry that appends a row past the end of a one-row table (index -1 + 0 + 2).
Data appended_row(const std::string& k) {
    // Used by the update tests on one-row tables, where it yields the second row, for example
    // "1:u=75".
    return EntryStreamWriter().entry(jump_index(0), key(k), value(bytes_of(k))).bytes();
}

// ---- CreateStringTable ------------------------------------------------------

TEST(CreateStringTable, BuildsTheTableAndNotifies) {
    struct Case {
        const char* what;
        Data record;
        std::string notified;
        std::vector<std::string> rows;
    };
    // A one-entry stream used only in cases where it should go unread: the negative count and
    // decalprecache cases both expect zero rows.
    const Data abc =
        EntryStreamWriter().entry(next_index(), key("abc"), value(bytes_of("v"))).bytes();
    // Rows read as "index:key=hex value", with "-" for no value. In the fixed-size case the 12-bit
    // value 0x1234 keeps its low 12 bits, 0x234, stored little-endian as 34 02, giving "3402". The
    // "xy" cases give 78 79.
    const Case cases[] = {
        {"two entries without data",
         CreateStringTable{.name = "t", .num_entries = 2}.record(),
         "table t#0 [1,3] rows 2",
         {"1:=-", "3:=-"}},
        {"a negative entry count", create("t", abc, -3), "table t#0 [] rows 0", {}},
        {"no fields at all", Data{}, "table #0 [] rows 0", {}},
        {"decalprecache is not read",
         create("decalprecache", abc, 1),
         "table decalprecache#0 [] rows 0",
         {}},
        {"fixed size in bits, no compressed bit",
         CreateStringTable{
             .name = "f",
             .num_entries = 2,
             .user_data_fixed_size = true,
             .user_data_size = 12,
             .flags = 1,
             .string_data = EntryStreamWriter()
                                .entry(next_index(), no_key(), fixed_value(Data{0x34, 0x12}, 12))
                                .entry(next_index(), key("k"), no_value())
                                .bytes()}
             .record(),
         "table f#0 [0,1] rows 2",
         {"0:=3402", "1:k=-"}},
        {"flags 1: a compressed bit",
         CreateStringTable{
             .name = "c",
             .num_entries = 1,
             .flags = 1,
             .string_data =
                 EntryStreamWriter()
                     .entry(next_index(), key("k"),
                            value(bytes_of("xy"), plova::testing::ValueLength::Bits17, false))
                     .bytes()}
             .record(),
         "table c#0 [0] rows 1",
         {"0:k=7879"}},
        {"ubitvar lengths",
         CreateStringTable{
             .name = "u",
             .num_entries = 1,
             .string_data = EntryStreamWriter()
                                .entry(next_index(), key("k"),
                                       value(bytes_of("xy"), plova::testing::ValueLength::Ubitvar))
                                .bytes(),
             .using_varint_bitcounts = true}
             .record(),
         "table u#0 [0] rows 1",
         {"0:k=7879"}},
    };
    // Each case runs in its own demo, and the table notification is expected before the svc
    // callback of the same message.
    for (const auto& c : cases) {
        DemoRun r = run(demo_of({{kCreate, c.record}}), kTable | kSvc);
        ASSERT_TRUE(r.result) << c.what << ": " << r.result.error().to_string();
        EXPECT_EQ(r.log, (Log{c.notified, "svc 44"})) << c.what;
        EXPECT_EQ(r.rows(0), c.rows) << c.what;
    }
}

TEST(CreateStringTable, CompressedStringData) {
    const Data stream = keyed_rows({"a", "b"});
    const Data record = CreateStringTable{.name = "t",
                                          .num_entries = 2,
                                          .string_data = snappy_block(stream),
                                          .data_compressed = true}
                            .record();
    // Only kTable is set, so no svc line is logged; the rows show the snappy block was
    // decompressed before the entries were read.
    DemoRun r = run(demo_of({{kCreate, record}}), kTable);
    ASSERT_TRUE(r.result) << r.result.error().to_string();
    EXPECT_EQ(r.log, (Log{"table t#0 [0,1] rows 2"}));
    EXPECT_EQ(r.rows(0), (std::vector<std::string>{"0:a=61", "1:b=62"}));
}

TEST(CreateStringTable, FailuresAddNoTable) {
    struct Case {
        const char* what;
        Data record;
        std::string error;  // the start of the display text
    };
    // The first two cases fail while the snappy data is decompressed; the third fails because the
    // record itself does not decode.
    const Case cases[] = {
        {"compressed without string_data",
         CreateStringTable{.name = "t", .num_entries = 1, .data_compressed = true}.record(),
         "snappy: corrupt input (empty)"},
        {"compressed, not a block",
         CreateStringTable{.name = "t",
                           .num_entries = 1,
                           .string_data = Data{0x05, 0x00, 0x61},
                           .data_compressed = true}
             .record(),
         "snappy: corrupt input"},
        {"a record that does not decode", Data{0x0A, 0x05, 'a'},
         "failed to decode Protobuf message: "},
    };
    for (const auto& c : cases) {
        // A valid empty CreateStringTable goes first, so table #0 exists and the failing second
        // record must leave the table count at 1.
        DemoRun r = run(demo_of({{kCreate, Data{}}, {kCreate, c.record}}), kTable | kSvc);
        ASSERT_FALSE(r.result) << c.what;
        // rfind with position 0 tests that the error text starts with the expected prefix.
        EXPECT_EQ(r.result.error().to_string().rfind(c.error, 0), 0u)
            << c.what << ": " << r.result.error().to_string();
        EXPECT_EQ(r.tables().size(), 1u) << c.what;
        // The failing message produces neither a table notification nor its svc callback.
        EXPECT_EQ(r.log, (Log{"table #0 [] rows 0", "svc 44"})) << c.what;
    }
}

TEST(CreateStringTable, RunsWithoutAnyObserver) {
    // With no observer, a created instancebaseline table still fills instance_baselines. Key "3"
    // becomes class 3.
    DemoRun r = run(demo_of({{kCreate, create("instancebaseline", keyed_rows({"3"}), 1)}}), 0);
    ASSERT_TRUE(r.result);
    ASSERT_EQ(r.tables().size(), 1u);
    ASSERT_EQ(r.context().instance_baselines.count(3), 1u);
    // The baseline and row 0 of the table point to the same buffer, so the baseline's bytes are
    // not stored a second time.
    EXPECT_EQ(r.context().instance_baselines.at(3).get(),
              r.tables().get_by_id(0)->items()[0].value.get());
}

TEST(CreateStringTable, ObserverErrorKeepsTheTable) {
    DemoRun r = run(demo_of({{kCreate, create("instancebaseline", keyed_rows({"3"}), 1)}}), kTable,
                    /*fail_tables=*/true);
    // The observer's failure is returned as an ObserverError whose text is the observer's message.
    // The table and its baseline, built before the callback, remain.
    ASSERT_FALSE(r.result);
    ASSERT_NE(r.result.error().get_if<ParserError::ObserverError>(), nullptr);
    EXPECT_EQ(r.result.error().to_string(), "observer says no");
    EXPECT_EQ(r.rows(0), (std::vector<std::string>{"0:3=33"}));
    EXPECT_EQ(r.context().instance_baselines.count(3), 1u);
}

// The second "t" becomes the table found by name, but the update addresses id 0 and so still lands
// in the first table.
TEST(CreateStringTable, ALaterTableTakesTheNameOver) {
    const Data update =
        UpdateStringTable{.table_id = 0, .num_changed_entries = 1, .string_data = appended_row("u")}
            .record();
    DemoRun r = run(demo_of({{kCreate, create("t", keyed_rows({"a"}), 1)},
                             {kCreate, create("t", keyed_rows({"b"}), 1)},
                             {kUpdate, update}}),
                    kAllTables | kTable);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.log, (Log{"table t#0 [0] rows 1", "table t#1 [0] rows 1", "table t#0 [1] rows 2"}));
    EXPECT_EQ((*r.tables().get_by_name("t"))->index(), 1);
    EXPECT_EQ(r.rows(0), (std::vector<std::string>{"0:a=61", "1:u=75"}));
    EXPECT_EQ(r.rows(1), (std::vector<std::string>{"0:b=62"}));
}

// ---- the UpdateStringTable gate ---------------------------------------------

// Table 0 "instancebaseline" and table 1 "other", one row each; then an update of
// each that appends a row "u" (class id -1 in the baselines).
DemoWriter gated_demo(const Data& extra_update = {}) {
    // Both tables are created with key "1", then each gets the same update; an optional extra
    // update comes last, so that the error cases run after the gated updates.
    std::vector<std::pair<std::uint32_t, Data>> messages = {
        {kCreate, create("instancebaseline", keyed_rows({"1"}), 1)},
        {kCreate, create("other", keyed_rows({"1"}), 1)},
    };
    for (std::int32_t id : {0, 1}) {
        messages.push_back({kUpdate, UpdateStringTable{.table_id = id,
                                                       .num_changed_entries = 1,
                                                       .string_data = appended_row("u")}
                                         .record()});
    }
    if (!extra_update.empty()) messages.push_back({kUpdate, extra_update});
    return demo_of(messages);
}

// Each mask runs the same demo. baselines_updated and other_updated state whether each table's
// update was applied, seen as a second row.
TEST(UpdateStringTable, TheGate) {
    struct Case {
        const char* what;
        std::uint64_t mask;
        bool baselines_updated, other_updated;
        Log log;
    };
    const Log creates = {"table instancebaseline#0 [0] rows 1", "table other#1 [0] rows 1"};
    const auto with = [&](Log more) {
        Log all = creates;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        {"no observer", 0, false, false, {}},
        {"svc messages only", kSvc, false, false, {"svc 44", "svc 44", "svc 45", "svc 45"}},
        {"string-table callbacks alone decode no update", kTable, false, false, creates},
        {"entities: instancebaseline only", kEntities | kTable, true, false,
         with({"table instancebaseline#0 [1] rows 2"})},
        {"all string tables", kAllTables | kTable, true, true,
         with({"table instancebaseline#0 [1] rows 2", "table other#1 [1] rows 2"})},
        {"both bits", kAllTables | kEntities | kTable, true, true,
         with({"table instancebaseline#0 [1] rows 2", "table other#1 [1] rows 2"})},
    };
    for (const auto& c : cases) {
        DemoRun r = run(gated_demo(), c.mask);
        ASSERT_TRUE(r.result) << c.what;
        EXPECT_EQ(r.log, c.log) << c.what;
        EXPECT_EQ(r.rows(0).size(), c.baselines_updated ? 2u : 1u) << c.what;
        EXPECT_EQ(r.rows(1).size(), c.other_updated ? 2u : 1u) << c.what;
        // The baseline for the appended row "u" appears only when instancebaseline's update was
        // applied.
        EXPECT_EQ(r.context().instance_baselines.count(-1), c.baselines_updated ? 1u : 0u)
            << c.what;
    }
}

// Order per message: table notification, then svc callback. kEntities does not apply the update to
// "other", so its second "svc 45" comes with no table line.
TEST(UpdateStringTable, AppliedUpdatesAreNotifiedBeforeTheSvcCallback) {
    DemoRun r = run(gated_demo(), kEntities | kTable | kSvc);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.log,
              (Log{"table instancebaseline#0 [0] rows 1", "svc 44", "table other#1 [0] rows 1",
                   "svc 44", "table instancebaseline#0 [1] rows 2", "svc 45", "svc 45"}));
}

// A bad update matters only when the mask makes the parser decode it. With svc only it passes
// untouched. A malformed record then gives a ProtobufDecode error, while a table id outside the
// two existing tables throws InternalFault instead of returning an error.
TEST(UpdateStringTable, MalformedOrUnknownUpdates) {
    enum class Outcome { Ok, DecodeError, Fault };
    struct Case {
        const char* what;
        Data update;
        std::uint64_t mask;
        Outcome outcome;
    };
    const Data malformed = {0x1A, 0x09, 0x00};  // string_data longer than the record
    const Data id2 = UpdateStringTable{.table_id = 2, .num_changed_entries = 1}.record();
    const Data id_negative = UpdateStringTable{.table_id = -1, .num_changed_entries = 1}.record();
    const Case cases[] = {
        {"malformed, svc only", malformed, kSvc, Outcome::Ok},
        {"malformed, entities", malformed, kEntities, Outcome::DecodeError},
        {"malformed, all tables", malformed, kAllTables, Outcome::DecodeError},
        {"id past the tables, svc only", id2, kSvc, Outcome::Ok},
        {"id past the tables, entities", id2, kEntities, Outcome::Fault},
        {"id past the tables, all tables", id2, kAllTables, Outcome::Fault},
        {"negative id, entities", id_negative, kEntities, Outcome::Fault},
        {"negative id, all tables", id_negative, kAllTables, Outcome::Fault},
    };
    for (const auto& c : cases) {
        DemoWriter demo = gated_demo(c.update);
        auto parser = Parser::create(std::make_unique<MemoryFile>(demo.file_info().bytes()));
        ASSERT_TRUE(parser);
        parser->register_observer(TableObserver(c.mask, std::make_shared<Log>()));
        // Fault cases must throw from run_to_end, so there is no result to check and the loop
        // moves on.
        if (c.outcome == Outcome::Fault) {
            EXPECT_THROW((void)parser->run_to_end(), InternalFault) << c.what;
            continue;
        }
        const auto result = parser->run_to_end();
        if (c.outcome == Outcome::Ok) {
            EXPECT_TRUE(result) << c.what;
        } else {
            ASSERT_FALSE(result) << c.what;
            EXPECT_NE(result.error().get_if<ParserError::ProtobufDecode>(), nullptr) << c.what;
        }
    }
}

// An update with no table_id goes to table 0. A wholly empty record still notifies table 0 with no
// touched rows, as the third log line shows.
TEST(UpdateStringTable, AbsentFieldsMeanTableZeroAndNoEntries) {
    const Data no_id =
        UpdateStringTable{.num_changed_entries = 1, .string_data = keyed_rows({"u"})}.record();
    DemoRun r = run(demo_of({{kCreate, create("t", {}, 0)}, {kUpdate, no_id}, {kUpdate, Data{}}}),
                    kAllTables | kTable);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.log, (Log{"table t#0 [] rows 0", "table t#0 [0] rows 1", "table t#0 [] rows 1"}));
}

TEST(UpdateStringTable, StreamIsNeverDecompressed) {
    // The table was created from a compressed stream; its update is read as it is.
    const Data record = CreateStringTable{.name = "t",
                                          .num_entries = 1,
                                          .string_data = snappy_block(keyed_rows({"a"})),
                                          .data_compressed = true}
                            .record();
    const Data update =
        UpdateStringTable{.table_id = 0, .num_changed_entries = 1, .string_data = appended_row("b")}
            .record();
    // kAllTables makes the update get decoded; the appended row reads correctly only because the
    // update stream is not passed through snappy.
    DemoRun r = run(demo_of({{kCreate, record}, {kUpdate, update}}), kAllTables);
    ASSERT_TRUE(r.result) << r.result.error().to_string();
    EXPECT_EQ(r.rows(0), (std::vector<std::string>{"0:a=61", "1:b=62"}));
}

TEST(UpdateStringTable, EntriesPastTheDataAreLimitedPerParser) {
    // Updates of a few bytes each whose entries all begin past their (empty) streams:
    // the limit holds for the parser's streams together, so rows made of nothing
    // cannot pile up message by message.
    const auto per_update = static_cast<std::int32_t>(kMaxEntriesPastEnd / 4);
    const Data update =
        UpdateStringTable{.table_id = 0, .num_changed_entries = per_update}.record();
    for (const std::size_t updates : {3u, 4u, 5u, 64u}) {
        std::vector<std::pair<std::uint32_t, Data>> messages = {{kCreate, create("t", {}, 0)}};
        for (std::size_t i = 0; i < updates; ++i) messages.emplace_back(kUpdate, update);
        DemoWriter demo = demo_of(messages);
        auto parser = Parser::create(std::make_unique<MemoryFile>(demo.file_info().bytes()));
        ASSERT_TRUE(parser);
        parser->register_observer(TableObserver(kAllTables, std::make_shared<Log>()));
        // Mirrors the limit: a run throws only once the summed entries across all updates exceed
        // kMaxEntriesPastEnd.
        if (updates * static_cast<std::size_t>(per_update) > kMaxEntriesPastEnd) {
            EXPECT_THROW((void)parser->run_to_end(), InternalFault) << updates;
        } else {
            EXPECT_TRUE(parser->run_to_end()) << updates;
        }
    }
}

// ---- snapshots --------------------------------------------------------------

TEST(StringTablesSnapshot, ReplacesRowsOfTheNamedTablesAndNotifiesNobody) {
    // The snapshot names instancebaseline, the unnamed table (empty name) and "t". It gives them
    // new rows "7", "x" and none respectively.
    DemoWriter demo = demo_of({{kCreate, create("instancebaseline", keyed_rows({"1", "2"}), 2)},
                               {kCreate, create("t", keyed_rows({"a"}), 1)},
                               {kCreate, CreateStringTable{}.record()}});
    demo.command(kind::kStringTables, 2,
                 string_tables_record(
                     {{"instancebaseline", {{"7", Data{9}}}}, {{}, {{"x", {}}}}, {"t", {}}}));
    DemoRun r = run(demo, kTable | kDemo);
    ASSERT_TRUE(r.result);
    // Table lines come only from the three creates inside the packet; the StringTables command
    // itself gets only its demo-command callback.
    EXPECT_EQ(r.log, (Log{"demo 3", "table instancebaseline#0 [0,1] rows 2", "table t#1 [0] rows 1",
                          "table #2 [] rows 0", "demo 7", "demo 6", "demo 2"}));
    EXPECT_EQ(r.rows(0), (std::vector<std::string>{"0:7=09"}));
    EXPECT_EQ(r.rows(1), std::vector<std::string>{});
    EXPECT_EQ(r.rows(2), (std::vector<std::string>{"0:x="}));
    // Class 7 shares row 0's buffer; classes 1 and 2 keep their earlier baselines.
    const auto& baselines = r.context().instance_baselines;
    // Classes 1, 2 and 7: the snapshot adds 7 without removing the baselines the replaced rows had
    // made.
    ASSERT_EQ(baselines.size(), 3u);
    EXPECT_EQ(baselines.at(7).get(), r.tables().get_by_id(0)->items()[0].value.get());
    EXPECT_EQ(*baselines.at(2), bytes_of("2"));
}

TEST(StringTablesSnapshot, AMissingTableStopsTheRun) {
    // Without tables the first name, "a", is already missing. With tables "a" exists and
    // "userinfo" is the first miss.
    for (const bool with_tables : {false, true}) {
        DemoWriter demo = with_tables ? demo_of({{kCreate, create("a", keyed_rows({"1"}), 1)},
                                                 {kCreate, create("b", keyed_rows({"1"}), 1)}})
                                      : DemoWriter().sync_tick(0);
        demo.command(kind::kStringTables, 2,
                     string_tables_record({{"a", {}}, {"userinfo", {}}, {"b", {}}}));
        DemoRun r = run(demo, kDemo);
        ASSERT_FALSE(r.result);
        ASSERT_NE(r.result.error().get_if<ParserError::StringTable>(), nullptr);
        EXPECT_EQ(r.result.error().to_string(),
                  with_tables ? "String table not found for the given name userinfo"
                              : "String table not found for the given name a");
        // No on_demo_command for the failed command.
        EXPECT_EQ(r.log.back(), with_tables ? "demo 7" : "demo 3");
        // Tables are replaced in record order up to the missing name: "a" has already been
        // emptied, and "b", listed after it, still has its row.
        if (with_tables) {
            EXPECT_EQ(r.rows(0), std::vector<std::string>{});            // before the missing one
            EXPECT_EQ(r.rows(1), (std::vector<std::string>{"0:1=31"}));  // after it
        }
    }
}

TEST(StringTablesSnapshot, TheAppliedFullPacketCarriesOne) {
    // Each FullPacket carries a snapshot giving the named table one row, "f" with value 01.
    const auto full = [](const std::string& name) {
        return plova::testing::full_packet_record(string_tables_record({{name, {{"f", Data{1}}}}}),
                                                  plova::testing::demo_packet_record({}));
    };
    DemoWriter demo = demo_of({{kCreate, create("t", keyed_rows({"a"}), 1)}});
    // The second FullPacket is not applied, so its missing table is never looked up.
    demo.command(kind::kFullPacket, 2, full("t")).command(kind::kFullPacket, 3, full("nothere"));
    // No observer is registered, so the snapshot is applied with no callbacks involved.
    DemoRun r = run(demo, 0);
    ASSERT_TRUE(r.result) << r.result.error().to_string();
    EXPECT_EQ(r.rows(0), (std::vector<std::string>{"0:f=01"}));
}

}  // namespace
}  // namespace trevane
