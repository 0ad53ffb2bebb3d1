// Classes and entities through whole demos: ClassInfo builds the class table, and
// PacketEntities creates, updates and deletes entities from their baselines, with
// on_entity events for the observers that ask.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fault.hpp"
#include "limits.hpp"
#include "parser/parser.hpp"
#include "support/demo_writer.hpp"
#include "support/entity_writer.hpp"
#include "support/memory_file.hpp"
#include "support/serializer_writer.hpp"

namespace trevane {
namespace {

using plova::testing::class_info_record;
using plova::testing::ClassEntry;
using plova::testing::DemoWriter;
using plova::testing::EntityStreamWriter;
using plova::testing::field_state_text;
using plova::testing::field_update_bytes;
using plova::testing::FieldWrite;
using plova::testing::instance_baseline_table;
using plova::testing::MemoryFile;
using plova::testing::packet_entities_record;
using plova::testing::PacketBuilder;
using plova::testing::SerializerWriter;
using plova::testing::server_info_record;
namespace value = plova::testing::field_value;
namespace kind = plova::testing::demo_kind;
using Data = std::vector<std::uint8_t>;
using Log = std::vector<std::string>;

// Shorthand so the masks below read as bit(Interest::X).
constexpr std::uint64_t bit(Interest i) {
    return interest_bit(i);
}
// Entities, EntityEvent and SvcMessage are combined per observer. The tests show that entities are
// decoded only when some observer holds the Entities bit.
constexpr std::uint64_t kEntities = bit(Interest::Entities);
constexpr std::uint64_t kEvents = bit(Interest::EntityEvent);
constexpr std::uint64_t kSvc = bit(Interest::SvcMessage);
// The message kind of PacketEntities; the observer logs only this kind among SVC messages.
constexpr std::uint32_t kPacketEntities = 55;

// CProp: 0 m_nModel uint32, 1 m_flScale float32, 2 m_name CUtlString.
// CPlayer: 0 m_iHealth int32, 1 m_ammo uint8[4], 2 m_list CNetworkUtlVectorBase< uint32 >.
Data send_tables() {
    SerializerWriter w;
    const auto model = w.field({.type = "uint32", .name = "m_nModel"});
    // m_flScale is written with an explicit width of 32 bits. The other fields give no width.
    const auto scale = w.field({.type = "float32", .name = "m_flScale", .bit_count = 32});
    const auto name = w.field({.type = "CUtlString", .name = "m_name"});
    const auto health = w.field({.type = "int32", .name = "m_iHealth"});
    const auto ammo = w.field({.type = "uint8[4]", .name = "m_ammo"});
    const auto list = w.field({.type = "CNetworkUtlVectorBase< uint32 >", .name = "m_list"});
    // Serializers list the field handles returned above. Field order sets the path index: CProp's
    // m_name is path {2}.
    w.serializer({.name = "CProp", .fields = {model, scale, name}});
    w.serializer({.name = "CPlayer", .fields = {health, ammo, list}});
    return w.send_tables();
}

// These are positions in the ClassInfo record that prologue() writes, and the entity stream picks
// classes by position.
constexpr std::uint32_t kProp = 0;
constexpr std::uint32_t kPlayer = 1;
// Server information with 2 classes is paired with 2-bit class ids here. ClassInfoAppends pairs 20
// classes with 5 bits.
constexpr std::uint32_t kClassBits = 2;  // max_classes 2

// Renders "index class #serial" followed by any field values. A free slot has index -1, an empty
// class name and serial 0, and prints "-1  #0" with a double space.
std::string entity_text(const Entity& e) {
    std::string s =
        std::to_string(e.index) + " " + e.class_->name + " #" + std::to_string(e.serial);
    const std::string values = field_state_text(e.state);
    return values.empty() ? s : s + " " + values;
}

class EntityObserver : public Observer {
public:
    // fail_at counts lines in the shared log, one-based, across all observers. The default -1 can
    // never match, so the observer never fails.
    EntityObserver(std::uint64_t mask, std::shared_ptr<Log> log, int fail_at = -1)
        : mask_(mask), log_(std::move(log)), fail_at_(fail_at) {}

    std::uint64_t interests() override { return mask_; }
    ObserverResult on_entity(const Context&, EntityEvent event, const Entity& e) override {
        // Indexed by the enum's value, which assumes the order created, updated, deleted.
        static const char* const kNames[] = {"created", "updated", "deleted"};
        log_->push_back(std::string(kNames[static_cast<int>(event)]) + " " + entity_text(e));
        // The check runs after the push, so fail_at 1 refuses the very first entity event.
        if (static_cast<int>(log_->size()) == fail_at_) {
            return std::unexpected(ObserverFailure{"entity refused", {}});
        }
        return {};
    }
    // PacketEntities only: where it reaches the svc observers.
    ObserverResult on_svc_message(const Context&, std::uint32_t k, Bytes) override {
        if (k == kPacketEntities) log_->push_back("svc " + std::to_string(k));
        return {};
    }

private:
    std::uint64_t mask_;
    std::shared_ptr<Log> log_;
    int fail_at_;
};

// Keeps the parser alive after the run so the tests can inspect its context. context()
// dereferences the parser and needs a successful create.
struct DemoRun {
    std::expected<Parser, ParserError> parser;
    std::expected<void, ParserError> result;
    Log log;

    const Context& context() const { return parser->context(); }
    // at() throws for an index past the entity slots instead of reading out of range.
    std::string slot(std::size_t i) const { return entity_text(context().entities.at(i)); }
};

DemoRun run(DemoWriter demo, std::vector<std::uint64_t> masks, int fail_at = -1) {
    DemoRun r{Parser::create(std::make_unique<MemoryFile>(demo.file_info().bytes())), {}, {}};
    EXPECT_TRUE(r.parser.has_value());
    if (!r.parser) return r;
    auto log = std::make_shared<Log>();
    for (std::size_t i = 0; i < masks.size(); ++i) {
        // Only the first observer gets fail_at; every later one has -1 and never refuses.
        r.parser->register_observer(EntityObserver(masks[i], log, i == 0 ? fail_at : -1));
    }
    r.result = r.parser->run_to_end();
    r.log = *log;
    return r;
}

// SendTables, ClassInfo (CProp, CPlayer), the server information, SyncTick.
DemoWriter prologue(bool server_info = true) {
    DemoWriter demo;
    demo.command(kind::kSendTables, 0, send_tables());
    demo.command(kind::kClassInfo, 0, class_info_record({{0, "CProp"}, {1, "CPlayer"}}));
    if (server_info)
        demo.signon_packet(0, PacketBuilder().message(40, server_info_record(2)).bytes());
    return demo;
}

// The record's entry count is the number of entries written to the stream.
Data entities_packet(const EntityStreamWriter& s) {
    return PacketBuilder()
        .message(kPacketEntities, packet_entities_record(s.entries(), s.bytes()))
        .bytes();
}

TEST(Entities, CreateUpdateLeaveDelete) {
    DemoWriter demo = prologue();
    demo.sync_tick(0);
    EntityStreamWriter first;
    // Field paths index into the serializer: {0} is m_iHealth and {1, 2} is element 2 of m_ammo.
    first.create(3, kPlayer, kClassBits, 77,
                 {{{0}, value::signed32(100)}, {{1, 2}, value::unsigned8(5)}});
    first.create(4, kProp, kClassBits, 131071, {{{2}, value::string("crate")}});
    demo.packet(1, entities_packet(first));
    EntityStreamWriter second;
    // Writing {2} = 1 and then {2, 0} = 44 sets m_list's length and its first element. Fields not
    // written, such as {1, 2}, keep their values.
    second.update(
        3,
        {{{0}, value::signed32(90)}, {{2}, value::unsigned32(1)}, {{2, 0}, value::unsigned32(44)}});
    // Leave on 4 sends no event and keeps the entity. Removing the free slots 5 and 8191 still
    // delivers a delete event, with the placeholder.
    second.leave(4).remove(5).remove(8191);
    demo.packet(2, entities_packet(second));
    EntityStreamWriter third;
    // Remove, unlike Leave, is bounds-checked: remove(8192) throws in the bounds test.
    third.remove(3).leave(9000);  // a Leave may point anywhere
    demo.packet(3, entities_packet(third));

    DemoRun r = run(demo, {kEntities | kEvents | kSvc});
    ASSERT_TRUE(r.result) << r.result.error().to_string();
    // In each packet the entity events come first and the svc callback last.
    EXPECT_EQ(r.log, (Log{
                         "created 3 CPlayer #77 [0]=Signed32(100) [1,2]=Unsigned8(5)",
                         "created 4 CProp #131071 [2]=String(\"crate\")",
                         "svc 55",
                         "updated 3 CPlayer #77 [0]=Signed32(90) [1,2]=Unsigned8(5) "
                         "[2]=Unsigned32(1) [2,0]=Unsigned32(44)",
                         "deleted -1  #0",
                         "deleted -1  #0",
                         "svc 55",
                         "deleted 3 CPlayer #77 [0]=Signed32(90) [1,2]=Unsigned8(5) "
                         "[2]=Unsigned32(1) [2,0]=Unsigned32(44)",
                         "svc 55",
                     }));
    // A deleted entity stays in its slot with index -1.
    EXPECT_EQ(r.slot(3),
              "-1 CPlayer #77 [0]=Signed32(90) [1,2]=Unsigned8(5) [2]=Unsigned32(1) "
              "[2,0]=Unsigned32(44)");
    EXPECT_EQ(r.slot(4), "4 CProp #131071 [2]=String(\"crate\")");
    // Free slots share the one placeholder class.
    EXPECT_EQ(r.context().entities[0].class_, r.context().entities[8191].class_);
    EXPECT_EQ(r.context().entities[0].class_->serializer->fields.size(), 0u);
}

TEST(Entities, CreateOnALiveSlotReplacesItWithoutAnEvent) {
    DemoWriter demo = prologue();
    demo.sync_tick(0);
    EntityStreamWriter s;
    // Replacing the entity at slot 7 is logged only as a second "created", with no delete event in
    // between.
    s.create(7, kPlayer, kClassBits, 1, {{{0}, value::signed32(1)}});
    demo.packet(1, entities_packet(s));
    EntityStreamWriter again;
    again.create(7, kProp, kClassBits, 2, {{{1}, value::float32(0.5f)}});
    demo.packet(2, entities_packet(again));
    EntityStreamWriter gone;
    gone.remove(7);
    demo.packet(3, entities_packet(gone));
    EntityStreamWriter back;
    // After the delete, a new create in slot 7 starts from the class baseline, which is empty
    // here, and keeps none of the old fields.
    back.create(7, kPlayer, kClassBits, 3, {});
    demo.packet(4, entities_packet(back));

    DemoRun r = run(demo, {kEntities | kEvents});
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.log,
              (Log{"created 7 CPlayer #1 [0]=Signed32(1)", "created 7 CProp #2 [1]=Float(0.5)",
                   "deleted 7 CProp #2 [1]=Float(0.5)", "created 7 CPlayer #3"}));
}

TEST(Entities, BaselinesAreDecodedOncePerClassAndShared) {
    DemoWriter demo = prologue();
    // CPlayer's baseline sets health 50, m_list length 2 and element 1 = 7. Message 44 carries it
    // keyed by the class position as a string.
    const Data baseline = field_update_bytes(
        {{{0}, value::signed32(50)}, {{2}, value::unsigned32(2)}, {{2, 1}, value::unsigned32(7)}});
    demo.signon_packet(
        0, PacketBuilder().message(44, instance_baseline_table({{"1", baseline}})).bytes());
    demo.sync_tick(0);
    EntityStreamWriter s;
    // Entity 1 adds m_ammo[0] on top of the baseline; entity 2 overrides the health.
    s.create(1, kPlayer, kClassBits, 1, {{{1, 0}, value::unsigned8(3)}});
    s.create(2, kPlayer, kClassBits, 2, {{{0}, value::signed32(60)}});
    s.create(3, kProp, kClassBits, 3, {});  // no baseline: an empty one is cached
    demo.packet(1, entities_packet(s));
    // Baselines registered now change nothing for classes already created.
    demo.packet(2, PacketBuilder()
                       .message(44, instance_baseline_table(
                                        {{"0", field_update_bytes({{{0}, value::unsigned32(9)}})},
                                         {"1", field_update_bytes({{{0}, value::signed32(1)}})}}))
                       .bytes());
    EntityStreamWriter later;
    later.create(4, kPlayer, kClassBits, 4, {}).create(5, kProp, kClassBits, 5, {});
    demo.packet(3, entities_packet(later));

    DemoRun r = run(demo, {kEntities});
    ASSERT_TRUE(r.result) << r.result.error().to_string();
    EXPECT_EQ(
        r.slot(1),
        "1 CPlayer #1 [0]=Signed32(50) [1,0]=Unsigned8(3) [2]=Unsigned32(2) [2,1]=Unsigned32(7)");
    EXPECT_EQ(r.slot(2), "2 CPlayer #2 [0]=Signed32(60) [2]=Unsigned32(2) [2,1]=Unsigned32(7)");
    EXPECT_EQ(r.slot(3), "3 CProp #3");
    EXPECT_EQ(r.slot(4), "4 CPlayer #4 [0]=Signed32(50) [2]=Unsigned32(2) [2,1]=Unsigned32(7)");
    EXPECT_EQ(r.slot(5), "5 CProp #5");

    const Context& c = r.context();
    // Two cached baselines, one per class used: CPlayer's from message 44 and CProp's empty one,
    // whose top node is null.
    ASSERT_EQ(c.baseline_states.size(), 2u);
    const FieldState& player = *c.baseline_states.at(1);
    EXPECT_EQ(field_state_text(player), "[0]=Signed32(50) [2]=Unsigned32(2) [2,1]=Unsigned32(7)");
    EXPECT_EQ(c.baseline_states.at(0)->top(), nullptr);
    // Entity 4 wrote nothing: it still holds the baseline's own top node. Entity 2
    // wrote slot 0: its top node is its own, the node under slot 2 the baseline's.
    EXPECT_EQ(c.entities[4].state.top(), player.top());
    EXPECT_NE(c.entities[2].state.top(), player.top());
    // Entity 2 wrote only slot 0, so the node under slot 2 (m_list) is still shared with the
    // baseline and was never copied.
    EXPECT_EQ(c.entities[2].state.top()->slots[2].child, player.top()->slots[2].child);
}

TEST(Entities, ClassInfoAppendsAndPositionsAreClassIds) {
    std::vector<ClassEntry> first, second;
    // The first record adds 10 CProp classes with ids 100 to 109, at positions 0 to 9.
    for (int i = 0; i < 10; ++i) first.push_back({100 + i, "CProp"});
    second.push_back({5, "CPlayer"});
    second.push_back({3, "CPlayer"});
    // The later classes have no id and are stored with id 0; odd i are CProp and even i are
    // CPlayer, at positions 12 to 19.
    for (int i = 2; i < 10; ++i) second.push_back({std::nullopt, i % 2 ? "CProp" : "CPlayer"});
    DemoWriter demo;
    demo.command(kind::kSendTables, 0, send_tables());
    demo.command(kind::kClassInfo, 0, class_info_record(first));
    demo.signon_packet(0, PacketBuilder().message(40, server_info_record(20)).bytes());
    demo.sync_tick(0);
    // The second ClassInfo is appended after the first instead of replacing it, which gives 20
    // classes.
    demo.command(kind::kClassInfo, 1, class_info_record(second));
    EntityStreamWriter s;
    // Class 10 is position 10, which is CPlayer with id 5, so m_iHealth is its field 0. Class 9 is
    // CProp. The ids are not used for the lookup.
    s.create(0, 10, 5, 0, {{{0}, value::signed32(-1)}}).create(1, 9, 5, 0, {});
    demo.packet(2, entities_packet(s));

    DemoRun r = run(demo, {kEntities});
    ASSERT_TRUE(r.result);
    const ClassContainer& classes = r.context().classes;
    ASSERT_EQ(classes.classes.size(), 20u);
    EXPECT_EQ(classes.class_id_bits, 5u);
    EXPECT_EQ(classes.classes[9]->id, 109);
    EXPECT_EQ(classes.classes[10]->id, 5);
    EXPECT_EQ(classes.classes[11]->id, 3);
    EXPECT_EQ(classes.classes[12]->id, 0);
    EXPECT_EQ(classes.classes_by_name.size(), 2u);
    // classes_by_name keeps the last class of each name: CPlayer at position 18 and CProp at 19.
    EXPECT_EQ(classes.classes_by_name.at("CPlayer"), classes.classes[18]);
    EXPECT_EQ(classes.get_by_name("CProp"), classes.classes[19].get());
    EXPECT_EQ(classes.get_by_name("CWorld"), nullptr);
    // Classes share the serializer object stored under their name; it is not copied.
    EXPECT_EQ(classes.classes[0]->serializer, r.context().serializers.at("CProp"));
    EXPECT_EQ(r.slot(0), "0 CPlayer #0 [0]=Signed32(-1)");
    EXPECT_EQ(r.slot(1), "1 CProp #0");
}

TEST(Entities, WithoutServerInformationClassIdsAreZeroBitsWide) {
    DemoWriter demo = prologue(false);
    demo.sync_tick(0);
    EntityStreamWriter s;
    // With no server information, class ids take zero bits, so class 0 (CProp) is read without
    // consuming any class bits.
    s.create(0, 0, 0, 9, {{{0}, value::unsigned32(12)}});
    demo.packet(1, entities_packet(s));
    DemoRun r = run(demo, {kEntities});
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.slot(0), "0 CProp #9 [0]=Unsigned32(12)");
}

TEST(Entities, EntryCountsThatReadNothing) {
    EntityStreamWriter s;
    s.create(0, kProp, kClassBits, 1, {});
    // An absent, zero or negative count reads no entries, even though the stream holds one create.
    for (const std::optional<std::int32_t> count :
         {std::optional<std::int32_t>{}, std::optional{0}, std::optional{-1}}) {
        DemoWriter demo = prologue();
        demo.sync_tick(0).packet(
            1, PacketBuilder()
                   .message(kPacketEntities, packet_entities_record(count, s.bytes()))
                   .bytes());
        DemoRun r = run(demo, {kEntities | kEvents | kSvc});
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.log, Log{"svc 55"});
        EXPECT_EQ(r.slot(0), "-1  #0");
    }
}

TEST(Entities, DecodingNeedsBitSevenInTheCombinedMask) {
    DemoWriter demo = prologue();
    EntityStreamWriter s;
    s.create(0, kProp, kClassBits, 1, {});
    demo.sync_tick(0).packet(1, entities_packet(s));
    // Bit 8 alone: nothing is decoded, so nothing is delivered.
    DemoRun alone = run(demo, {kEvents | kSvc});
    ASSERT_TRUE(alone.result);
    EXPECT_EQ(alone.log, Log{"svc 55"});
    EXPECT_EQ(alone.slot(0), "-1  #0");
    // Bit 7 from another observer turns decoding on for both.
    DemoRun shared = run(demo, {kEvents, kEntities});
    ASSERT_TRUE(shared.result);
    EXPECT_EQ(shared.log, Log{"created 0 CProp #1"});
}

TEST(Entities, UpdateOfAFreeSlotUsesThePlaceholder) {
    DemoWriter demo = prologue();
    EntityStreamWriter s;
    // An update on a free slot with no fields gives an event with the placeholder. Writing a field
    // there throws, as the bounds test shows.
    s.update(6, {});
    demo.sync_tick(0).packet(1, entities_packet(s));
    DemoRun r = run(demo, {kEntities | kEvents});
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.log, Log{"updated -1  #0"});
}

TEST(Entities, ObserverErrorStopsTheMessage) {
    DemoWriter demo = prologue();
    EntityStreamWriter s;
    s.create(0, kProp, kClassBits, 1, {}).create(1, kProp, kClassBits, 2, {});
    demo.sync_tick(0).packet(1, entities_packet(s));
    // The second observer asks only for svc. It gets nothing, because the refusal ends the message
    // before the svc callback.
    DemoRun r = run(demo, {kEntities | kEvents | kSvc, kSvc}, 1);
    ASSERT_FALSE(r.result);
    ASSERT_NE(r.result.error().get_if<ParserError::ObserverError>(), nullptr);
    EXPECT_EQ(r.result.error().to_string(), "entity refused");
    EXPECT_EQ(r.log, Log{"created 0 CProp #1"});
    // The refusal came at the first entity, so the second create in the same stream is never
    // applied.
    EXPECT_EQ(r.slot(1), "-1  #0");
}

TEST(Entities, UndecodablePayloadIsAProtobufError) {
    DemoWriter demo = prologue();
    // A payload the Protobuf decoder rejects gives an error value, not a thrown fault, and no
    // entity events.
    demo.sync_tick(0).packet(1, PacketBuilder().message(kPacketEntities, Data{0x3A, 0x05}).bytes());
    DemoRun r = run(demo, {kEntities | kEvents});
    ASSERT_FALSE(r.result);
    EXPECT_NE(r.result.error().get_if<ParserError::ProtobufDecode>(), nullptr);
    EXPECT_TRUE(r.log.empty());
}

TEST(Entities, BoundsBrokenByTheStreamAreInternalFaults) {
    struct Case {
        const char* name;
        std::function<Data()> message;
        std::uint64_t mask = kEntities;
    };
    const auto stream = [](std::function<void(EntityStreamWriter&)> f,
                           std::optional<std::int32_t> count = std::nullopt) {
        return [f, count] {
            EntityStreamWriter s;
            f(s);
            return packet_entities_record(count.value_or(s.entries()), s.bytes());
        };
    };
    const Case cases[] = {
        {"update past the slots", stream([](auto& s) { s.update(8192, {}); })},
        {"create past the slots",
         stream([](auto& s) { s.create(8192, kProp, kClassBits, 0, {}); })},
        {"delete past the slots", stream([](auto& s) { s.remove(8192); })},
        {"delete past the slots, observed", stream([](auto& s) { s.remove(8192); }),
         kEntities | kEvents},
        {"class id beyond the classes", stream([](auto& s) { s.create(0, 2, kClassBits, 0, {}); })},
        {"field path under the placeholder", stream([](auto& s) {
             // Slot 0 is free; the placeholder's serializer has no fields, so path {0} does not
             // exist.
             s.update(0, {{{0}, value::unsigned32(1)}});
         })},
        {"field beyond the class serializer", stream([](auto& s) {
             // CProp has fields 0 to 2, so path {3} is outside its serializer.
             s.create(0, kProp, kClassBits, 0, {{{3}, value::unsigned32(1)}});
         })},
        {"entry stream ends early", stream([](auto& s) { s.leave(0); }, 2)},
        {"no entity data", [] { return packet_entities_record(1, std::nullopt); }},
    };
    for (const Case& c : cases) {
        DemoWriter demo = prologue();
        demo.sync_tick(0).packet(1, PacketBuilder().message(kPacketEntities, c.message()).bytes());
        auto parser = Parser::create(std::make_unique<MemoryFile>(demo.file_info().bytes()));
        ASSERT_TRUE(parser);
        parser->register_observer(EntityObserver(c.mask, std::make_shared<Log>()));
        EXPECT_THROW((void)parser->run_to_end(), InternalFault) << c.name;
    }
}

TEST(Entities, StateSlotsHeldTogetherAreBounded) {
    // A CPlayer baseline with element 65,535 of m_list holds 3 + 65,536 slots, and each
    // entity made from it counts them too, shared as they are: 127 states fit within
    // the bound, 128 do not. Creations in one slot replace its count.
    constexpr std::uint64_t kSlots = 3 + 65536;
    ASSERT_LE(127 * kSlots, kMaxStateSlots);
    ASSERT_GT(128 * kSlots, kMaxStateSlots);
    struct Case {
        int entities;
        int creations_per_entity;
        bool faults;
    };
    // 126 entities plus the baseline make 127 states, which fit; 127 entities plus the baseline
    // make 128, which do not. Two entities created 200 times each stay within the bound, because
    // each creation replaces its slot's count instead of adding to it.
    for (const Case c : {Case{126, 1, false}, Case{127, 1, true}, Case{2, 200, false}}) {
        DemoWriter demo = prologue();
        // Path {2, -1} is what gives the baseline the 65,536 m_list elements counted in kSlots.
        const Data baseline = field_update_bytes({{{2, -1}, value::unsigned32(1)}});
        demo.signon_packet(
            0, PacketBuilder().message(44, instance_baseline_table({{"1", baseline}})).bytes());
        demo.sync_tick(0);
        for (int k = 0; k < c.creations_per_entity; ++k) {
            EntityStreamWriter s;
            for (int e = 0; e < c.entities; ++e) s.create(e, kPlayer, kClassBits, 1, {});
            demo.packet(static_cast<std::uint32_t>(k) + 1, entities_packet(s));
        }
        auto parser = Parser::create(std::make_unique<MemoryFile>(demo.file_info().bytes()));
        ASSERT_TRUE(parser);
        parser->register_observer(EntityObserver(kEntities, std::make_shared<Log>()));
        if (c.faults) {
            EXPECT_THROW((void)parser->run_to_end(), InternalFault) << c.entities;
        } else {
            ASSERT_TRUE(parser->run_to_end()) << c.entities;
            // The total includes the baseline's own count, so 2 entities give 3 × kSlots.
            EXPECT_EQ(parser->context().state_slots, (c.entities + 1) * kSlots);
            EXPECT_EQ(parser->context().entities[1].state.slot_count(), kSlots);
        }
    }
}

TEST(Entities, ClassWithoutASerializerIsAnInternalFault) {
    // Whatever the observers ask for, and with no serializers at all.
    for (const bool with_tables : {true, false}) {
        DemoWriter demo;
        if (with_tables) demo.command(kind::kSendTables, 0, send_tables());
        // CMissing has no serializer. Without send tables, CProp has none either, so both variants
        // throw.
        demo.command(kind::kClassInfo, 0, class_info_record({{0, "CProp"}, {1, "CMissing"}}));
        auto parser = Parser::create(std::make_unique<MemoryFile>(demo.file_info().bytes()));
        ASSERT_TRUE(parser);
        // No observer is registered, so the serializer lookup happens whatever the observers ask
        // for.
        EXPECT_THROW((void)parser->run_to_end(), InternalFault) << with_tables;
    }
    // A nameless class looks up the empty name.
    SerializerWriter w;
    w.serializer({.name = "", .fields = {}});
    DemoWriter demo;
    demo.command(kind::kSendTables, 0, w.send_tables());
    // A class with no name is stored with the empty name and finds the serializer of that name.
    demo.command(kind::kClassInfo, 0, class_info_record({{4, std::nullopt}}));
    DemoRun r = run(demo, {});
    ASSERT_TRUE(r.result);
    ASSERT_EQ(r.context().classes.classes.size(), 1u);
    EXPECT_EQ(r.context().classes.classes[0]->name, "");
    EXPECT_EQ(r.context().classes.classes[0]->id, 4);
}

TEST(Entities, UndecodableClassInfoIsAProtobufError) {
    DemoWriter demo;
    demo.command(kind::kSendTables, 0, send_tables());
    // A ClassInfo payload the decoder rejects gives a ProtobufDecode error.
    demo.command(kind::kClassInfo, 0, Data{0x0A, 0x09});
    DemoRun r = run(demo, {});
    ASSERT_FALSE(r.result);
    EXPECT_NE(r.result.error().get_if<ParserError::ProtobufDecode>(), nullptr);
    // The failed record adds no classes, so the class table stays empty.
    EXPECT_TRUE(r.context().classes.classes.empty());
}

}  // namespace
}  // namespace trevane
