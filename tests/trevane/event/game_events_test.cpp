// Game event lists (kind 205) and game events (kind 207) through the parser: the
// gate of the game-event bit, the descriptor list in the context, delivery order
// and the failures of both messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "event/event.hpp"
#include "fault.hpp"
#include "parser/parser.hpp"
#include "support/demo_writer.hpp"
#include "support/memory_file.hpp"

namespace trevane {
namespace {

using plova::testing::DemoWriter;
using plova::testing::MemoryFile;
using plova::testing::PacketBuilder;
using plova::testing::ProtoWriter;
using Data = std::vector<std::uint8_t>;
using Log = std::vector<std::string>;

// The one interest bit that gates decoding of kinds 205 and 207: the gate test gives one observer
// every other bit and still expects nothing to be decoded.
constexpr std::uint64_t kGameEvent = interest_bit(Interest::GameEvent);
constexpr std::uint32_t kList = 205;
constexpr std::uint32_t kEvent = 207;

// Put into string fields to make the decoder fail with the "data is not UTF-8 encoded" text
// expected in the decode-failure cases.
const Data kNotUtf8 = {0xC0, 0x80};

// ---- fixtures -----------------------------------------------------------------

ProtoWriter list_key(std::int32_t type, std::string_view name) {
    // Field 1 of a key becomes its value_type and field 2 its name, as ListKeysThroughTheWire
    // reads them back.
    return ProtoWriter().int32_field(1, type).string_field(2, name);
}

// Keys are embedded as repeated field 3 in the given order, and that order sets each key's index:
// the third key gets index 2.
ProtoWriter descriptor(std::int32_t id, std::string_view name, std::vector<ProtoWriter> keys = {}) {
    ProtoWriter d;
    d.int32_field(1, id).string_field(2, name);
    for (const auto& k : keys) d.message_field(3, k);
    return d;
}

// Each descriptor is written as one repeated field 1, so duplicates stay on the wire and the
// parser decides which one wins.
ProtoWriter event_list(std::vector<ProtoWriter> descriptors) {
    ProtoWriter list;
    for (const auto& d : descriptors) list.message_field(1, d);
    return list;
}

// Field 1 always holds the name "name"; the parser ignores it apart from its UTF-8 check. Field 2
// carries the id, and each key goes into repeated field 3.
ProtoWriter event(std::int32_t id, std::vector<ProtoWriter> keys) {
    ProtoWriter e;
    e.string_field(1, "name").int32_field(2, id);
    for (const auto& k : keys) e.message_field(3, k);
    return e;
}

// Prefixes each value with its kind so a log line shows which variant the parser chose; for
// example a byte holding 255 prints "u8:255".
std::string text_of(const EventValue& v) {
    switch (v.kind()) {
        case EventValue::Kind::String:
            return "s:" + std::get<std::string>(v.value);
        case EventValue::Kind::Float:
            return "f:" + std::to_string(std::get<float>(v.value));
        case EventValue::Kind::Int:
            return "i:" + std::to_string(std::get<std::int32_t>(v.value));
        case EventValue::Kind::Bool:
            return std::get<bool>(v.value) ? "b:true" : "b:false";
        case EventValue::Kind::Byte:
            return "u8:" + std::to_string(std::get<std::uint8_t>(v.value));
        case EventValue::Kind::U64:
            return "u64:" + std::to_string(std::get<std::uint64_t>(v.value));
    }
    // Reached only when kind() returns a value outside the six enumerators handled above.
    return "?";
}

// Logs game events (id, values, size of the list they refer to) and game-event
// messages; keeps the descriptor of id 1 it last saw, to show that it outlives its list.
class EventObserver : public Observer {
public:
    // The mask is returned unchanged from interests(), so a mask of 0 registers an observer that
    // receives nothing.
    EventObserver(std::string name, std::uint64_t mask, std::shared_ptr<Log> log)
        : name_(std::move(name)), mask_(mask), log_(std::move(log)) {}

    // Returns *this so run() can set it on an observer before moving it into the parser.
    EventObserver& fail_game_event() {
        fail_ = true;
        return *this;
    }

    std::uint64_t interests() override { return mask_; }

    // Logs "name: event id [values] list N", where N is the size of the descriptor list the event
    // refers to. It adds a marker when that list is a different object from the context's, and no
    // expected line carries that marker.
    ObserverResult on_game_event(const Context& c, const GameEvent& e) override {
        std::string line = name_ + ": event " + std::to_string(e.id) + " [";
        for (std::size_t i = 0; i < e.values.size(); ++i) {
            // Values are separated by single spaces with no leading space, so an event without
            // values logs "[]".
            line += (i ? " " : "") + text_of(e.values[i]);
        }
        line += "] list " + std::to_string(e.descriptors.size());
        if (&e.descriptors != &c.game_event_descriptors) line += " (not the context's)";
        log_->push_back(line);
        // Updated only when the current list holds id 1, so kept still points at that descriptor
        // after a later list drops it.
        if (auto d = e.descriptors.find(1)) kept = d;
        // Returns the failure after logging, so the log shows the refusing observer's own event
        // line and nothing after it.
        if (fail_) return std::unexpected(ObserverFailure{"event refused", {"by " + name_}});
        return {};
    }
    // Logs only the kind and the payload size. Kind 206 arrives here as well, with no matching
    // event line.
    ObserverResult on_game_event_message(const Context&, std::uint32_t k, Bytes p) override {
        log_->push_back(name_ + ": message " + std::to_string(k) + " [" + std::to_string(p.size()) +
                        "]");
        return {};
    }

    // Public so that run() can read it through the observer's handle after the parser has taken
    // ownership of the observer.
    std::shared_ptr<const GameEventDescriptor> kept;

private:
    std::string name_;
    std::uint64_t mask_;
    std::shared_ptr<Log> log_;
    bool fail_ = false;
};

struct Outcome {
    Log log;
    std::expected<void, ParserError> result;
    GameEventList descriptors;                        // the context's list after the run
    std::shared_ptr<const GameEventDescriptor> kept;  // by the first observer
};

// One packet per list of messages, each message (kind, payload); one observer per
// mask, named a, b, ...; the first fails in on_game_event when asked to.
Outcome run(const std::vector<std::vector<std::pair<std::uint32_t, Data>>>& packets,
            std::vector<std::uint64_t> masks, bool first_fails = false) {
    // SyncTick comes before the packets. Packet i is written with the number i + 1, so the numbers
    // run 1, 2, ... in list order.
    DemoWriter demo;
    demo.sync_tick(0);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        PacketBuilder packet;
        for (const auto& [kind, payload] : packets[i]) packet.message(kind, payload);
        demo.packet(static_cast<std::uint32_t>(i + 1), packet.bytes());
    }
    // The parser reads the whole demo from memory, so each run() builds a fresh parser and shares
    // no state with other runs.
    auto parser = Parser::create(std::make_unique<MemoryFile>(demo.file_info().bytes()));
    EXPECT_TRUE(parser.has_value());
    // If the parser cannot be created, an empty outcome is returned; the EXPECT above has already
    // failed the test.
    if (!parser) return {{}, {}, {}, {}};
    auto log = std::make_shared<Log>();
    std::vector<SharedObserver<EventObserver>> handles;
    for (std::size_t i = 0; i < masks.size(); ++i) {
        // Observers are named 'a' plus their position, so three masks give the names a, b and c in
        // registration order.
        EventObserver o(std::string(1, static_cast<char>('a' + i)), masks[i], log);
        if (i == 0 && first_fails) o.fail_game_event();
        // The observer is moved into the parser. The handle is the only way left to read its kept
        // pointer.
        handles.push_back(parser->register_observer(std::move(o)));
    }
    auto result = parser->run_to_end();
    std::shared_ptr<const GameEventDescriptor> kept;
    // read() runs the lambda on the registered observer and copies its shared pointer out, which
    // keeps the descriptor alive after the parser is gone.
    if (!handles.empty()) kept = handles[0].read([](const EventObserver& o) { return o.kept; });
    // The descriptor list is copied from the context even when the run failed, which lets the
    // decode-failure test check that the previous list survived.
    return {*log, std::move(result), parser->context().game_event_descriptors, kept};
}

// Sorts the pairs by id and then by name, so the checks do not depend on the order in which the
// list stores its descriptors.
std::vector<std::pair<std::int32_t, std::string>> contents(const GameEventList& list) {
    std::vector<std::pair<std::int32_t, std::string>> out;
    for (const auto& [id, d] : list.descriptors()) out.emplace_back(id, d->name);
    std::sort(out.begin(), out.end());
    return out;
}

// ---- the gate -----------------------------------------------------------------

TEST(GameEventMessages, WithoutTheBitNothingIsDecoded) {
    // Every payload below would decode, fail or throw if decoding were on: a good list, a list
    // with a non-UTF-8 key name, garbage, and an event whose key type 10 throws InternalFault in
    // the key-type test.
    const Data good_list = event_list({descriptor(1, "a")}).bytes();
    const Data bad_list =
        event_list({descriptor(1, "a", {ProtoWriter().bytes_field(2, kNotUtf8)})}).bytes();
    const Data fault_event = event(1, {ProtoWriter().int32_field(1, 10)}).bytes();
    const Data garbage = {0xFF, 0xFF, 0xFF};
    // Every other bit, entity and string-table decoding included.
    const std::uint64_t others = ~kGameEvent;
    // Observer a has every bit except the game-event one and observer b has none. A clean run with
    // an empty log and an empty list shows that no one decoded these messages.
    Outcome r = run({{{kList, good_list},
                      {kList, bad_list},
                      {kList, garbage},
                      {kEvent, garbage},
                      {kEvent, fault_event},
                      {206, garbage}}},
                    {others, 0});
    ASSERT_TRUE(r.result) << r.result.error().to_string();
    EXPECT_TRUE(r.log.empty());
    EXPECT_TRUE(r.descriptors.empty());
}

// ---- delivery -----------------------------------------------------------------

TEST(GameEventMessages, EventBeforeMessageForEveryInterestedObserver) {
    const Data list = event_list({descriptor(1, "a"), descriptor(2, "b")}).bytes();
    // A key of type 3 carrying 8 in field 4 logs as "i:8".
    const Data e = event(2, {ProtoWriter().int32_field(1, 3).int32_field(4, 8)}).bytes();
    const Data empty;
    // Observer b asks only for SVC messages. It never appears in the log, because these callbacks
    // go only to holders of the game-event bit.
    const std::uint64_t others = interest_bit(Interest::SvcMessage);
    // The event comes before any list, then a list, the same event again, and an empty kind 206,
    // which is delivered as a message only.
    Outcome r = run({{{kEvent, e}, {kList, list}, {kEvent, e}, {206, empty}}},
                    {kGameEvent, others, kGameEvent | others});
    ASSERT_TRUE(r.result) << r.result.error().to_string();
    // Message lines carry the payload size. For kind 207 the size is the byte length of e.
    const std::string size = " [" + std::to_string(e.size()) + "]";
    EXPECT_EQ(r.log, (Log{
                         // Before any list: still built and delivered, against an empty list.
                         "a: event 2 [i:8] list 0",
                         "c: event 2 [i:8] list 0",
                         "a: message 207" + size,
                         "c: message 207" + size,
                         "a: message 205 [" + std::to_string(list.size()) + "]",
                         "c: message 205 [" + std::to_string(list.size()) + "]",
                         "a: event 2 [i:8] list 2",
                         "c: event 2 [i:8] list 2",
                         "a: message 207" + size,
                         "c: message 207" + size,
                         "a: message 206 [0]",
                         "c: message 206 [0]",
                     }));
}

TEST(GameEventMessages, ValuesFromTheWire) {
    // Traced through text_of: type 5 takes field 6 as a byte, so -1 gives u8:255 and 300 gives
    // u8:44 (300 − 256). Type 2 reads the float and type 7 the full 64-bit varint 2^63. Type 6
    // reads the bool and type 1 the string. Type 9 logs i:0 while type 8 logs the field-4 value 7.
    // The negative id -4 passes through unchanged.
    const Data e = event(-4,
                         {
                             ProtoWriter().int32_field(1, 5).int32_field(6, -1),
                             ProtoWriter().int32_field(1, 5).int32_field(6, 300),
                             ProtoWriter().int32_field(1, 2).float_field(3, -0.5f),
                             ProtoWriter().int32_field(1, 7).varint_field(8, 1ull << 63),
                             ProtoWriter().int32_field(1, 6).bool_field(7, true),
                             ProtoWriter().int32_field(1, 1).string_field(2, "héllo"),
                             ProtoWriter().int32_field(1, 9).int32_field(4, 7),
                             ProtoWriter().int32_field(1, 8).int32_field(4, 7),
                         })
                       .bytes();
    // An empty payload still decodes: it becomes event 0 with no values, logged as log[2] after
    // the first event's two lines.
    Data no_id = ProtoWriter().bytes();
    Outcome r = run({{{kEvent, e}, {kEvent, no_id}}}, {kGameEvent});
    ASSERT_TRUE(r.result) << r.result.error().to_string();
    ASSERT_EQ(r.log.size(), 4u);
    EXPECT_EQ(r.log[0],
              "a: event -4 [u8:255 u8:44 f:-0.500000 u64:9223372036854775808 b:true s:héllo i:0 "
              "i:7] list 0");
    EXPECT_EQ(r.log[2], "a: event 0 [] list 0");
}

TEST(GameEventMessages, ObserverErrorStopsTheWalkAndTheMessageCallback) {
    const Data e = event(1, {}).bytes();
    // Both observers want game events and the first refuses. The second observer's event callback
    // is never run, and neither observer gets the message callback.
    Outcome r = run({{{kEvent, e}}}, {kGameEvent, kGameEvent}, /*first_fails=*/true);
    ASSERT_FALSE(r.result);
    ASSERT_NE(r.result.error().get_if<ParserError::ObserverError>(), nullptr);
    EXPECT_EQ(r.result.error().to_string(), "event refused");
    // The causes given in ObserverFailure come back unchanged on the parser error.
    EXPECT_EQ(r.result.error().causes(), std::vector<std::string>{"by a"});
    EXPECT_EQ(r.log, (Log{"a: event 1 [] list 0"}));
}

TEST(GameEventMessages, KeyTypeOutsideTheTableIsAnInternalFaultBeforeAnyObserver) {
    // Key type 0, key type 10, and a key with no type field at all each throw instead of returning
    // an error.
    for (const ProtoWriter& key :
         {ProtoWriter().int32_field(1, 0), ProtoWriter().int32_field(1, 10),
          ProtoWriter().int32_field(4, 1)}) {
        // Each key gets its own demo and parser, because the throw leaves the previous parser
        // part-way through its run.
        DemoWriter demo;
        demo.sync_tick(0).packet(1, PacketBuilder().message(kEvent, event(1, {key})).bytes());
        auto parser = Parser::create(std::make_unique<MemoryFile>(demo.file_info().bytes()));
        ASSERT_TRUE(parser);
        auto log = std::make_shared<Log>();
        parser->register_observer(EventObserver("a", kGameEvent, log));
        EXPECT_THROW((void)parser->run_to_end(), InternalFault);
        // The log stays empty, so the key type is checked while the event is built, before any
        // observer is called.
        EXPECT_TRUE(log->empty());
    }
}

// ---- the descriptor list ------------------------------------------------------

TEST(GameEventMessages, EachListReplacesThePreviousWhole) {
    const Data first = event_list({descriptor(1, "one"), descriptor(2, "two")}).bytes();
    // Id 3 appears twice, and the later descriptor, "three b", is the one that stays. Id 1 is not
    // repeated, so it is dropped.
    const Data second =
        event_list({descriptor(2, "two again"), descriptor(3, "three"), descriptor(3, "three b")})
            .bytes();
    const Data e = event(1, {}).bytes();
    // The event between the lists lets the observer keep descriptor 1 of the first.
    Outcome r = run({{{kList, first}, {kEvent, e}}, {{kList, second}}}, {kGameEvent});
    ASSERT_TRUE(r.result) << r.result.error().to_string();
    EXPECT_EQ(contents(r.descriptors), (std::vector<std::pair<std::int32_t, std::string>>{
                                           {2, "two again"}, {3, "three b"}}));
    // Shared: what an observer kept outlives the list that held it.
    ASSERT_NE(r.kept, nullptr);
    EXPECT_EQ(r.kept->name, "one");
}

TEST(GameEventMessages, ListKeysThroughTheWire) {
    const Data list =
        event_list({descriptor(4, "d", {list_key(1, "A"), list_key(3, "B"), list_key(8, "A")}),
                    ProtoWriter()})
            .bytes();
    Outcome r = run({{{kList, list}}}, {kGameEvent});
    ASSERT_TRUE(r.result) << r.result.error().to_string();
    EXPECT_EQ(contents(r.descriptors),
              (std::vector<std::pair<std::int32_t, std::string>>{{0, ""}, {4, "d"}}));
    const auto d = r.descriptors.find(4);
    ASSERT_NE(d, nullptr);
    // All three keys stay in keys; keys_by_name holds two names.
    ASSERT_EQ(d->keys.size(), 3u);
    EXPECT_EQ(d->keys[2]->value_type, 8);
    EXPECT_EQ(d->keys[2]->index, 2u);
    EXPECT_EQ(d->keys_by_name.size(), 2u);
    // For a repeated name, keys_by_name keeps the later key: index 2 rather than index 0.
    EXPECT_EQ(d->keys_by_name.at("A"), d->keys[2]);
}

// ---- decode failures ----------------------------------------------------------

struct DecodeCase {
    const char* what;
    std::uint32_t kind;
    Data payload;
    // Pairs of (message, field), innermost first, in the same order as the error text.
    std::vector<std::pair<std::string_view, std::string_view>> stack;
    std::string text;
};

TEST(GameEventMessages, DecodeFailuresEndTheRunAndKeepThePreviousList) {
    const std::string utf8 = "invalid string value: data is not UTF-8 encoded";
    const std::string prefix = "failed to decode Protobuf message: ";
    const DecodeCase cases[] = {
        {"key name of a list",
         kList,
         event_list(
             {descriptor(9, "x", {ProtoWriter().int32_field(1, 1).bytes_field(2, kNotUtf8)})})
             .bytes(),
         {{"KeyT", "name"}, {"DescriptorT", "keys"}, {"CSvcMsgGameEventList", "descriptors"}},
         prefix + "KeyT.name: DescriptorT.keys: CSvcMsgGameEventList.descriptors: " + utf8},
        {"key type of a list",
         kList,
         event_list({descriptor(9, "x", {ProtoWriter().string_field(1, "1")})}).bytes(),
         {{"KeyT", "r#type"}, {"DescriptorT", "keys"}, {"CSvcMsgGameEventList", "descriptors"}},
         prefix + "KeyT.r#type: DescriptorT.keys: CSvcMsgGameEventList.descriptors: invalid wire "
                  "type: LengthDelimited (expected Varint)"},
        {"descriptor name",
         kList,
         event_list({ProtoWriter().bytes_field(2, kNotUtf8)}).bytes(),
         {{"DescriptorT", "name"}, {"CSvcMsgGameEventList", "descriptors"}},
         prefix + "DescriptorT.name: CSvcMsgGameEventList.descriptors: " + utf8},
        {"event name, never used",
         kEvent,
         ProtoWriter().bytes_field(1, kNotUtf8).bytes(),
         {{"CSvcMsgGameEvent", "event_name"}},
         prefix + "CSvcMsgGameEvent.event_name: " + utf8},
        {"key type of an event",
         kEvent,
         ProtoWriter().message_field(3, ProtoWriter().fixed32_field(1, 1)).bytes(),
         {{"KeyT", "r#type"}, {"CSvcMsgGameEvent", "keys"}},
         prefix + "KeyT.r#type: CSvcMsgGameEvent.keys: invalid wire type: ThirtyTwoBit "
                  "(expected Varint)"},
        {"string value of an event",
         kEvent,
         ProtoWriter()
             .message_field(3, ProtoWriter().int32_field(1, 3).bytes_field(2, kNotUtf8))
             .bytes(),
         {{"KeyT", "val_string"}, {"CSvcMsgGameEvent", "keys"}},
         prefix + "KeyT.val_string: CSvcMsgGameEvent.keys: " + utf8},
    };
    const Data first = event_list({descriptor(1, "kept")}).bytes();
    for (const auto& c : cases) {
        // Packet 1 installs a good list. Packet 2 holds the failing message followed by a valid
        // event, which must never reach the observer.
        Outcome r = run({{{kList, first}}, {{c.kind, c.payload}, {kEvent, event(5, {}).bytes()}}},
                        {kGameEvent});
        ASSERT_FALSE(r.result) << c.what;
        // Each failure surfaces as a ProtobufDecode error that carries the field stack, not as a
        // thrown fault.
        const auto* decode = r.result.error().get_if<ParserError::ProtobufDecode>();
        ASSERT_NE(decode, nullptr) << c.what;
        EXPECT_EQ(decode->error.stack, c.stack) << c.what;
        EXPECT_EQ(r.result.error().to_string(), c.text) << c.what;
        // No message callback for the failed message, nothing of the packet after it.
        EXPECT_EQ(r.log, (Log{"a: message 205 [" + std::to_string(first.size()) + "]"})) << c.what;
        EXPECT_EQ(contents(r.descriptors),
                  (std::vector<std::pair<std::int32_t, std::string>>{{1, "kept"}}))
            << c.what;
    }
}

}  // namespace
}  // namespace trevane
