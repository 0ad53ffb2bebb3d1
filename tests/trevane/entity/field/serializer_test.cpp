// SendTables through the parser: field types and the decoder choice, the per-command
// caches, the polymorphic-pointer override, serializer names, the walk from a field
// path to its decoder, and every internal fault in the order it is checked.

#include "entity/field/serializer.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "fault.hpp"
#include "parser/parser.hpp"
#include "support/demo_writer.hpp"
#include "support/memory_file.hpp"
#include "support/serializer_writer.hpp"

namespace trevane {
namespace {

using plova::testing::DemoWriter;
using plova::testing::FieldSpec;
using plova::testing::MemoryFile;
using plova::testing::ProtoWriter;
using plova::testing::send_tables_payload;
using plova::testing::SerializerSpec;
using plova::testing::SerializerWriter;
using Data = std::vector<std::uint8_t>;
namespace kind = plova::testing::demo_kind;

// Keeps the parser alive, since the serializers the tests inspect are read through its context,
// together with the run's outcome.
struct SendRun {
    std::optional<Parser> parser;
    std::expected<void, ParserError> result;

    const Context& context() const { return parser->context(); }
    // Throws instead of returning null when the name is missing, so a wrong name fails the test
    // loudly.
    const Serializer& serializer(const std::string& name) const {
        const auto& map = context().serializers;
        const auto it = map.find(name);
        if (it == map.end()) throw std::runtime_error("no serializer " + name);
        return *it->second;
    }
    const Field& field(const std::string& serializer_name, std::size_t i) const {
        // at() turns an index past the serializer's fields into an exception rather than a bad
        // read.
        return *serializer(serializer_name).fields.at(i);
    }
};

// A demo with each payload as a SendTables command: the first in the prologue, the
// others after SyncTick in the main loop.
SendRun run(const std::vector<Data>& payloads) {
    DemoWriter demo;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        demo.command(kind::kSendTables, 0, payloads[i]);
        // SyncTick follows only the first command, so every later one arrives in the main loop.
        if (i == 0) demo.sync_tick(0);
    }
    // file_info() completes the demo before its bytes are taken.
    auto parser = Parser::create(std::make_unique<MemoryFile>(demo.file_info().bytes()));
    if (!parser) throw std::runtime_error("parser: " + parser.error().to_string());
    SendRun r{std::move(*parser), {}};
    // The outcome is stored, not asserted, so failure tests can examine it.
    r.result = r.parser->run_to_end();
    return r;
}

SendRun run(const SerializerWriter& w) {
    return run(std::vector<Data>{w.send_tables()});
}

SendRun run_ok(const std::vector<Data>& payloads) {
    // A failed run is reported but still returned, so later checks show what was built.
    SendRun r = run(payloads);
    EXPECT_TRUE(r.result.has_value()) << r.result.error().to_string();
    return r;
}

SendRun run_ok(const SerializerWriter& w) {
    return run_ok({w.send_tables()});
}

// The description of the decode error a run ended with.
std::string decode_error(const SendRun& r) {
    if (r.result) return "(succeeded)";
    // Only protobuf decode errors carry a bare description; any other error falls back to its full
    // text.
    const auto* e = r.result.error().get_if<ParserError::ProtobufDecode>();
    return e ? e->error.description : r.result.error().to_string();
}

// ---- field types and the decoder choice ----------------------------------------

const FieldEncoding kEncoding{.encode_flags = 2,
                              .bit_count = 10,
                              .low_value = -1.0f,
                              .high_value = 1.0f,
                              .encoder = VarEncoder::None};

// Each case becomes field m_field<i> of serializer T, so case i is checked at index i; nested
// cases name the serializer Nested, the others one that never exists.
TEST(FieldTypes, ParseAndDecoderChoice) {
    using D = FieldDecoder;
    using M = FieldModel::Kind;
    // u32 is what unknown type names decode as, and the decoder a variable array gets for itself.
    const D u32 = D::Unsigned32{};
    // count is the parsed array length, 0 where none was read; generics lists the chain of generic
    // arguments; element is the decoder expected for a variable array's items.
    struct Case {
        std::string text;
        bool nested;  // a serializer of the field's serializer name exists
        std::string base;
        std::int32_t count;
        bool pointer;
        std::vector<std::string> generics;  // bases of the generic chain, outermost first
        M model;
        FieldDecoder decoder;
        std::optional<FieldDecoder> element = std::nullopt;
    };
    // Rules the table pins down: a count must be plain decimal, optionally signed, with no spaces,
    // and one that fails or overflows gives 0; named sizes map to fixed numbers; a count of 0 or
    // below stays Simple; char becomes uint8 except in char arrays, which stay strings; component
    // types are pointers without a star; with a nested serializer, pointers become Pointer and
    // other types NestedTable; brackets after a generic argument stay in the base, and a stray
    // closing angle bracket stays in the argument.
    const Case cases[] = {
        {"char[32]", false, "char", 32, false, {}, M::Simple, D::String{}},
        {"char", false, "uint8", 0, false, {}, M::Simple, D::Unsigned8{}},
        {"uint8[4]", false, "uint8", 4, false, {}, M::FixedArray, D::Unsigned8{}},
        {"float32[MAX_ITEM_STOCKS]",
         false,
         "float32",
         8,
         false,
         {},
         M::FixedArray,
         D::Float{kEncoding}},
        {"int32[MAX_ABILITY_DRAFT_ABILITIES]",
         false,
         "int32",
         48,
         false,
         {},
         M::FixedArray,
         D::Signed32{}},
        {"int32[DOTA_ABILITY_DRAFT_HEROES_PER_GAME]",
         false,
         "int32",
         10,
         false,
         {},
         M::FixedArray,
         D::Signed32{}},
        {"int32[ 4 ]", false, "int32", 0, false, {}, M::Simple, D::Signed32{}},
        {"int32[-2]", false, "int32", -2, false, {}, M::Simple, D::Signed32{}},
        {"int32[+7]", false, "int32", 7, false, {}, M::FixedArray, D::Signed32{}},
        {"int32[007]", false, "int32", 7, false, {}, M::FixedArray, D::Signed32{}},
        {"int32[-2147483648]",
         false,
         "int32",
         -2147483647 - 1,
         false,
         {},
         M::Simple,
         D::Signed32{}},
        {"int32[2147483648]", false, "int32", 0, false, {}, M::Simple, D::Signed32{}},
        {"int32[99999999999999999999]", false, "int32", 0, false, {}, M::Simple, D::Signed32{}},
        {"int32[]", false, "int32", 0, false, {}, M::Simple, D::Signed32{}},
        {"int32[-]", false, "int32", 0, false, {}, M::Simple, D::Signed32{}},
        {"int32[0x10]", false, "int32", 0, false, {}, M::Simple, D::Signed32{}},
        {"CNetworkUtlVectorBase< CUtlSymbolLarge >",
         false,
         "CNetworkUtlVectorBase",
         0,
         false,
         {"CUtlSymbolLarge"},
         M::VariableArray,
         u32,
         D::String{}},
        {"CUtlVector< char >",
         false,
         "CUtlVector",
         0,
         false,
         {"uint8"},
         M::VariableArray,
         u32,
         D::Unsigned8{}},
        {"CUtlVector< float32 >[3]",
         false,
         "CUtlVector",
         3,
         false,
         {"float32"},
         M::VariableArray,
         u32,
         D::Float{kEncoding}},
        {"CUtlVectorEmbeddedNetworkVar<Vector>",
         false,
         "CUtlVectorEmbeddedNetworkVar",
         0,
         false,
         {"Vector"},
         M::VariableArray,
         u32,
         D::Vector{kEncoding, 3}},
        {"CUtlVector< CUtlVector< int8 >* >",
         false,
         "CUtlVector",
         0,
         false,
         {"CUtlVector", "int8"},
         M::VariableArray,
         u32,
         D::Unsigned32{}},
        {"A< B< C > >", false, "A", 0, false, {"B", "C"}, M::Simple, u32},
        {"A<B>[2]", false, "A", 2, false, {"B"}, M::FixedArray, u32},
        {"A[2]<B>", false, "A[2]", 2, false, {"B"}, M::FixedArray, u32},
        {"X<Y>>", false, "X", 0, false, {"Y>"}, M::Simple, u32},
        {"CBodyComponent", false, "CBodyComponent", 0, true, {}, M::Simple, D::Boolean{}},
        {"CBodyComponent", true, "CBodyComponent", 0, true, {}, M::Pointer, D::Boolean{}},
        {"CLightComponent", false, "CLightComponent", 0, true, {}, M::Simple, u32},
        {"CPlayerLocalData", false, "CPlayerLocalData", 0, true, {}, M::Simple, u32},
        {"CRenderComponent", false, "CRenderComponent", 0, true, {}, M::Simple, D::Boolean{}},
        {"CPhysicsComponent", false, "CPhysicsComponent", 0, true, {}, M::Simple, D::Boolean{}},
        {"CEntityIdentity*", false, "CEntityIdentity", 0, true, {}, M::Simple, u32},
        {"CEntityIdentity *", true, "CEntityIdentity", 0, true, {}, M::Pointer, D::Boolean{}},
        {"char[4]*", false, "char", 4, true, {}, M::Simple, D::String{}},
        // A nested serializer decides the model whatever the type says.
        {"float32[3]", true, "float32", 3, false, {}, M::NestedTable, u32},
        {"CUtlVector< Inner >", true, "CUtlVector", 0, false, {"Inner"}, M::NestedTable, u32},
        {"Vector2D", false, "Vector2D", 0, false, {}, M::Simple, D::Vector{kEncoding, 2}},
        {"Vector", false, "Vector", 0, false, {}, M::Simple, D::Vector{kEncoding, 3}},
        {"VectorWS", false, "VectorWS", 0, false, {}, M::Simple, D::Vector{kEncoding, 3}},
        {"Vector4D", false, "Vector4D", 0, false, {}, M::Simple, D::Vector{kEncoding, 4}},
        {"Quaternion", false, "Quaternion", 0, false, {}, M::Simple, D::Vector{kEncoding, 4}},
        {"QAngle", false, "QAngle", 0, false, {}, M::Simple, D::QAngle{kEncoding}},
        {"CNetworkedQuantizedFloat",
         false,
         "CNetworkedQuantizedFloat",
         0,
         false,
         {},
         M::Simple,
         D::QuantizedFloat{QuantizedFloat(kEncoding)}},
        {"float32", false, "float32", 0, false, {}, M::Simple, D::Float{kEncoding}},
        {"GameTime_t", false, "GameTime_t", 0, false, {}, M::Simple, D::Float{kEncoding}},
        {"uint64", false, "uint64", 0, false, {}, M::Simple, D::Unsigned64{kEncoding}},
        {"ResourceId_t", false, "ResourceId_t", 0, false, {}, M::Simple, D::Unsigned64{kEncoding}},
        {"CStrongHandle< InfoForResourceTypeCModel >",
         false,
         "CStrongHandle",
         0,
         false,
         {"InfoForResourceTypeCModel"},
         M::Simple,
         D::Unsigned64{kEncoding}},
        {"HeroFacetKey_t",
         false,
         "HeroFacetKey_t",
         0,
         false,
         {},
         M::Simple,
         D::Unsigned64{kEncoding}},
        {"bool", false, "bool", 0, false, {}, M::Simple, D::Boolean{}},
        {"CUtlString", false, "CUtlString", 0, false, {}, M::Simple, D::String{}},
        {"CGlobalSymbol", false, "CGlobalSymbol", 0, false, {}, M::Simple, D::String{}},
        {"CUtlBinaryBlock", false, "CUtlBinaryBlock", 0, false, {}, M::Simple, D::Bytes{}},
        {"int8", false, "int8", 0, false, {}, M::Simple, D::Signed8{}},
        {"int16", false, "int16", 0, false, {}, M::Simple, D::Signed16{}},
        {"uint16", false, "uint16", 0, false, {}, M::Simple, D::Unsigned16{}},
        {"BloodType", false, "BloodType", 0, false, {}, M::Simple, D::Unsigned8{}},
        {"uint32", false, "uint32", 0, false, {}, M::Simple, u32},
        {"CHandle< CBaseEntity >", false, "CHandle", 0, false, {"CBaseEntity"}, M::Simple, u32},
        // Names are compared whole and case-sensitively.
        {"Bool", false, "Bool", 0, false, {}, M::Simple, u32},
        {"vector", false, "vector", 0, false, {}, M::Simple, u32},
        {"", false, "", 0, false, {}, M::Simple, u32},
        {"*", false, "", 0, true, {}, M::Simple, u32},
        {"  bool\t", false, "bool", 0, false, {}, M::Simple, D::Boolean{}},
        {"\xC2\xA0"
         "bool\xE3\x80\x80",
         false,
         "bool",
         0,
         false,
         {},
         M::Simple,
         D::Boolean{}},
        {"\xC2\xA1"
         "bool",
         false,
         "\xC2\xA1"
         "bool",
         0,
         false,
         {},
         M::Simple,
         u32},
    };

    // The empty Nested serializer is written first so the fields that name it find it when they
    // are built.
    SerializerWriter w;
    w.serializer({.name = "Nested", .fields = {}});
    std::vector<std::int32_t> list;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // All fields share kEncoding's numbers, so float-like decoders can be compared with ones
        // built from kEncoding.
        FieldSpec spec{.type = c.text,
                       .name = "m_field" + std::to_string(i),
                       .bit_count = static_cast<std::int32_t>(kEncoding.bit_count),
                       .low_value = kEncoding.low_value,
                       .high_value = kEncoding.high_value,
                       .encode_flags = static_cast<std::int32_t>(kEncoding.encode_flags),
                       .serializer = c.nested ? "Nested" : "Missing"};
        list.push_back(w.field(spec));
    }
    // T lists the fields in case order, which lines up case i with field i.
    w.serializer({.name = "T", .fields = list});
    const SendRun r = run_ok(w);
    const Serializer& nested = r.serializer("Nested");

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("type text \"" + c.text + "\"" +
                     (c.nested ? " with a nested serializer" : ""));
        const Field& f = r.field("T", i);
        EXPECT_EQ(f.field_type->base, c.base);
        EXPECT_EQ(f.field_type->count, c.count);
        EXPECT_EQ(f.field_type->pointer, c.pointer);
        // The generic chain must have exactly as many levels as listed; the null check after the
        // loop rejects any extra one.
        const FieldType* g = f.field_type->generic.get();
        for (const std::string& base : c.generics) {
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(g->base, base);
            g = g->generic.get();
        }
        EXPECT_EQ(g, nullptr);
        EXPECT_EQ(f.model.kind(), c.model);
        // Decoders are compared whole, so the encodings inside them must match too.
        EXPECT_TRUE(f.decoder == c.decoder) << "kind " << static_cast<int>(f.decoder.kind());
        if (c.element) {
            const auto* v = std::get_if<FieldModel::VariableArray>(&f.model.value);
            ASSERT_NE(v, nullptr);
            EXPECT_TRUE(v->element == *c.element);
        }
        if (c.nested) {
            // The nested serializer is checked by address, not by name.
            EXPECT_EQ(f.model.nested(), &nested);
        }
        EXPECT_EQ(f.var_name, "m_field" + std::to_string(i));
    }
}

// Parses a type 300000 generics deep and walks the chain with a loop; the chain is also destroyed
// when type leaves scope, so both parsing and release run at this depth.
TEST(FieldTypes, DeepGenericNestingNeedsNoStack) {
    constexpr std::size_t kDepth = 300000;
    std::string text;
    for (std::size_t i = 0; i < kDepth; ++i) text += "A<";
    text += "int32";
    text.append(kDepth, '>');
    const auto type = std::make_unique<FieldType>(FieldType::parse(text));
    std::size_t depth = 0;
    const FieldType* t = type.get();
    for (; t->generic; t = t->generic.get()) {
        EXPECT_EQ(t->base, "A");
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(t->base, "int32");
}

TEST(FieldTypes, EncoderAndEncoding) {
    // Names like m_flSimulationTime pick the encoder ahead of any encoder string; otherwise the
    // string must match exactly, case and spacing included, or the encoder is None.
    struct Case {
        const char* name;
        std::optional<std::string> encoder;
        std::optional<std::int32_t> encoder_sym;
        VarEncoder expected;
    };
    const Case cases[] = {
        {"m_flSimulationTime", "coord", {}, VarEncoder::Simtime},
        // The name decides before the symbol is looked up: no fault for index 999.
        {"m_flAnimTime", {}, 999, VarEncoder::Simtime},
        {"m_flRuneTime", "normal", {}, VarEncoder::Runetime},
        {"m_x", "coord", {}, VarEncoder::Coord},
        {"m_x", "simtime", {}, VarEncoder::Simtime},
        {"m_x", "runetime", {}, VarEncoder::Runetime},
        {"m_x", "normal", {}, VarEncoder::Normal},
        {"m_x", "fixed64", {}, VarEncoder::Fixed64},
        {"m_x", "qangle_pitch_yaw", {}, VarEncoder::QAnglePitchYaw},
        {"m_x", "qangle_precise", {}, VarEncoder::QAnglePrecise},
        {"m_x", "Coord", {}, VarEncoder::None},
        {"m_x", "coord ", {}, VarEncoder::None},
        {"m_x", "", {}, VarEncoder::None},
        {"m_x", {}, {}, VarEncoder::None},
        {"m_flsimulationtime", {}, {}, VarEncoder::None},
    };
    SerializerWriter w;
    std::vector<std::int32_t> list;
    for (const Case& c : cases) {
        // Every field carries the same negative and signed-zero record values, to show how they
        // are stored.
        list.push_back(w.field({.type = "float32",
                                .name = c.name,
                                .bit_count = -1,
                                .low_value = -0.0f,
                                .encode_flags = -2,
                                .encoder = c.encoder,
                                .encoder_sym = c.encoder_sym}));
    }
    w.serializer({.name = "T", .fields = list});
    const SendRun r = run_ok(w);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string(cases[i].name) + " / " + cases[i].encoder.value_or("(none)"));
        // float32 yields a Float decoder in every case here, whatever the encoder.
        const auto* f = std::get_if<FieldDecoder::Float>(&r.field("T", i).decoder.value);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->encoding.encoder, cases[i].expected);
        // Signed record values are kept as their unsigned bit patterns.
        EXPECT_EQ(f->encoding.bit_count, 0xFFFFFFFFu);
        EXPECT_EQ(f->encoding.encode_flags, 0xFFFFFFFEu);
        // -0.0 keeps its sign bit; high_value, left unset, reads as +0.0.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(f->encoding.low_value), 0x80000000u);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(f->encoding.high_value), 0u);
    }
}

// ---- the caches and the sharing of fields --------------------------------------

TEST(SendTables, FieldsAreSharedWithinACommand) {
    // Fields 0 and 1 have send node m_shared, fields 2 and 3 have (root), and field 4 has an empty
    // send node.
    SerializerWriter w;
    for (int i = 0; i < 4; ++i) {
        w.field({.type = "CUtlVector< int32 >",
                 .name = "m_f" + std::to_string(i),
                 .send_node = i < 2 ? "m_shared" : "(root)"});
    }
    w.field({.type = "int32", .name = "m_e", .send_node = ""});
    w.serializer({.name = "A", .fields = {0, 1, 2}});
    // B reuses A's fields 1 and 2, lists field 3 twice and adds field 4.
    w.serializer({.name = "B", .fields = {1, 2, 3, 3, 4}, .packed = false});
    const SendRun r = run_ok(w);
    const Serializer& a = r.serializer("A");
    const Serializer& b = r.serializer("B");
    ASSERT_EQ(a.fields.size(), 3u);
    ASSERT_EQ(b.fields.size(), 5u);
    // B's entries 1 and 2 are A's very objects; index 3 was built for B, once.
    EXPECT_EQ(b.fields[0], a.fields[1]);
    EXPECT_EQ(b.fields[1], a.fields[2]);
    EXPECT_EQ(b.fields[2], b.fields[3]);
    EXPECT_EQ(b.fields[2]->var_name, "m_f3");
    // One type object per type text, one text per send-node symbol.
    EXPECT_EQ(a.fields[0]->field_type, b.fields[2]->field_type);
    ASSERT_NE(a.fields[0]->send_node, nullptr);
    EXPECT_EQ(*a.fields[0]->send_node, "m_shared");
    EXPECT_EQ(a.fields[0]->send_node, a.fields[1]->send_node);
    EXPECT_EQ(a.fields[2]->send_node, nullptr);  // "(root)"
    EXPECT_EQ(b.fields[4]->send_node, nullptr);  // ""
    EXPECT_NE(b.fields[4]->field_type, a.fields[0]->field_type);
}

// Field objects are cached per command by index: a second command rebuilds them, while serializers
// stored by an earlier command stay visible to it.
TEST(SendTables, EachCommandBuildsItsOwnFields) {
    SerializerWriter first;
    first.field({.type = "int32", .name = "m_a"});
    first.serializer({.name = "Inner", .fields = {0}});
    // Outer nests a serializer that this command stores only after it.
    first.field({.type = "Later", .name = "m_later", .serializer = "Later"});
    first.serializer({.name = "Outer", .fields = {1}});
    first.serializer({.name = "Later", .fields = {0}});

    SerializerWriter second;
    second.field({.type = "int32", .name = "m_a"});
    second.field({.type = "Later", .name = "m_later", .serializer = "Later"});
    second.serializer({.name = "Outer2", .fields = {0, 1}});

    const SendRun one = run_ok({first.send_tables()});
    // Outer's field was built before Later was stored, so it has no nested table and stays Simple.
    EXPECT_EQ(one.field("Outer", 0).model.kind(), FieldModel::Kind::Simple);

    const SendRun both = run_ok({first.send_tables(), second.send_tables()});
    const Serializer& outer2 = both.serializer("Outer2");
    // New objects for the same index, but the earlier command's serializer is found.
    EXPECT_NE(outer2.fields[0], both.serializer("Inner").fields[0]);
    EXPECT_EQ(outer2.fields[1]->model.kind(), FieldModel::Kind::NestedTable);
    EXPECT_EQ(outer2.fields[1]->model.nested(), &both.serializer("Later"));
    // The later command does not rebuild the earlier command's fields, so Outer's field stays
    // Simple even though Later now exists.
    EXPECT_EQ(both.field("Outer", 0).model.kind(), FieldModel::Kind::Simple);
}

// Two serializers are named S: the map keeps the later one, while a field built when the first was
// current keeps pointing at it.
TEST(SendTables, NamesAndReplacement) {
    SerializerWriter w;
    w.field({.type = "int32", .name = "m_a"});                      // 0
    w.field({.type = "S", .name = "m_first", .serializer = "S"});   // 1
    w.field({.type = "Unnamed", .name = "m_unnamed"});              // 2: no serializer name
    w.field({.type = "int32", .name = "m_b"});                      // 3
    w.field({.type = "S", .name = "m_second", .serializer = "S"});  // 4
    w.serializer({.fields = {0}});                                  // stored under ""
    w.serializer({.name = "S", .fields = {0}});
    w.serializer({.name = "User1", .fields = {1, 2}});
    w.serializer({.name = "S", .fields = {0, 3}});
    w.serializer({.name = "User2", .fields = {4, 1}});
    const SendRun r = run_ok(w);

    const auto& map = r.context().serializers;
    // Four names: the unnamed one, S, User1 and User2; the first S is no longer in the map.
    EXPECT_EQ(map.size(), 4u);
    ASSERT_TRUE(map.contains(""));
    EXPECT_EQ(r.serializer("").fields.size(), 1u);
    EXPECT_EQ(r.serializer("S").fields.size(), 2u);  // the second one
    // m_first was built while the first S was stored, and keeps it.
    const Serializer* first_s = r.field("User1", 0).model.nested();
    ASSERT_NE(first_s, nullptr);
    EXPECT_EQ(first_s->fields.size(), 1u);
    // User2 lists field 1 again, so it gets the cached object and the old S; field 4 is built
    // after the replacement and nests the new S.
    EXPECT_EQ(r.field("User2", 1).model.nested(), first_s);
    EXPECT_EQ(r.field("User2", 0).model.nested(), &r.serializer("S"));
    // A field without a serializer name finds the unnamed serializer.
    EXPECT_EQ(r.field("User1", 1).model.nested(), &r.serializer(""));
}

// The game-rules serializer gives a polymorphic-pointer decoder to fields first built while it is
// read; fields built earlier keep their decoders.
TEST(SendTables, PolymorphicPointerOverrideScope) {
    SerializerWriter w;
    w.serializer({.name = "Inner", .fields = {}});
    std::vector<std::int32_t> p;
    for (int i = 0; i < 5; ++i)
        p.push_back(w.field({.type = "int32", .name = "m_p" + std::to_string(i)}));
    const auto f5 = w.field({.type = "CUtlVector< uint16 >", .name = "m_v"});
    const auto f6 = w.field({.type = "Inner*", .name = "m_ptr", .serializer = "Inner"});
    const auto rules =
        w.field({.type = "CCSGameModeRules*", .name = "m_pGameModeRules", .serializer = "Inner"});
    w.serializer({.name = "P", .fields = p});
    w.serializer({.name = "CCSGameModeRules", .fields = {3, 4, f5, f6}});
    // Q lists f6 and f5 after the rules serializer built them, so it shares their overridden
    // objects; field 0 comes from P, and the rules field is first built in Q.
    w.serializer({.name = "Q", .fields = {f6, f5, 0, rules}});
    const SendRun r = run_ok(w);

    const auto is_pp = [](const Field& f) {
        return f.decoder.kind() == FieldDecoder::Kind::PolymorphicPointer;
    };
    // Fields built earlier for P keep their decoders, even where the rules list them.
    EXPECT_EQ(r.field("CCSGameModeRules", 0).decoder.kind(), FieldDecoder::Kind::Signed32);
    EXPECT_EQ(r.field("CCSGameModeRules", 1).decoder.kind(), FieldDecoder::Kind::Signed32);
    // Fields first met in the rules take the override everywhere; models stay.
    const Field& v = r.field("CCSGameModeRules", 2);
    EXPECT_TRUE(is_pp(v));
    const auto* array = std::get_if<FieldModel::VariableArray>(&v.model.value);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->element.kind(), FieldDecoder::Kind::Unsigned16);
    EXPECT_TRUE(is_pp(r.field("CCSGameModeRules", 3)));
    EXPECT_EQ(r.field("CCSGameModeRules", 3).model.kind(), FieldModel::Kind::Pointer);
    EXPECT_TRUE(is_pp(r.field("Q", 0)));
    EXPECT_TRUE(is_pp(r.field("Q", 1)));
    EXPECT_FALSE(is_pp(r.field("Q", 2)));
    // The game-rules pointer itself, in any serializer.
    EXPECT_TRUE(is_pp(r.field("Q", 3)));
    EXPECT_EQ(r.field("Q", 3).model.kind(), FieldModel::Kind::Pointer);
}

// ---- the payload and its decoding ----------------------------------------------

TEST(SendTables, PayloadEdges) {
    // message is the encoded record of serializer A; send_tables_payload takes a stated length,
    // that record and optional trailing bytes.
    SerializerWriter w;
    w.field({.type = "int32", .name = "m_a"});
    w.serializer({.name = "A", .fields = {0}});
    const Data message = w.message();
    const Data trailing = {0xFF, 0xFF, 0xFF};

    struct Case {
        const char* name;
        Data payload;
        std::size_t serializers;
        std::string error;  // empty: success
    };
    // A missing or empty data field, or a stated length of 0, builds nothing and succeeds; bytes
    // after the stated length are ignored; a length past the data or a malformed record ends the
    // run with a protobuf decode error, and (any) accepts any text for it.
    const Case cases[] = {
        {"data absent", ProtoWriter().bytes(), 0, ""},
        {"data empty", ProtoWriter().bytes_field(1, {}).bytes(), 0, ""},
        {"length 0", send_tables_payload(0, message), 0, ""},
        {"trailing bytes ignored",
         send_tables_payload(static_cast<std::uint32_t>(message.size()), message, trailing), 1, ""},
        {"length beyond the data", send_tables_payload(message.size() + 1, message), 0,
         "invalid tag value: 0"},
        {"huge length", send_tables_payload(0xFFFFFFFF, message), 0, "invalid tag value: 0"},
        {"payload not a record", Data{0x0A, 0x05, 0x01}, 0, "(any)"},
        {"message cut short",
         send_tables_payload(static_cast<std::uint32_t>(message.size() - 1), message), 0, "(any)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SendRun r = run({c.payload});
        // Every failing case stores no serializer, so the count there is 0.
        EXPECT_EQ(r.context().serializers.size(), c.serializers);
        if (c.error.empty()) {
            EXPECT_TRUE(r.result.has_value()) << decode_error(r);
        } else {
            ASSERT_FALSE(r.result.has_value());
            ASSERT_NE(r.result.error().get_if<ParserError::ProtobufDecode>(), nullptr);
            if (c.error != "(any)") {
                EXPECT_EQ(decode_error(r), c.error);
            }
        }
    }
}

TEST(SendTables, BuiltWithoutObserversAndInTheMainLoop) {
    SerializerWriter a;
    a.serializer({.name = "A", .fields = {}});
    SerializerWriter b;
    b.serializer({.name = "B", .fields = {}});
    // run registers no observer, and B's command comes after SyncTick, yet both serializers are
    // built.
    const SendRun r = run_ok({a.send_tables(), b.send_tables()});
    EXPECT_TRUE(r.context().serializers.contains("A"));
    EXPECT_TRUE(r.context().serializers.contains("B"));
}

// ---- internal faults, in the order they are checked ----------------------------

TEST(SendTables, InternalFaults) {
    // Each case fills a fresh writer; the fault must surface as a thrown InternalFault whose text
    // contains what. Several cases set two bad values at once, and the one named is the one
    // checked first.
    struct Case {
        const char* name;
        void (*build)(SerializerWriter&);
        const char* what;  // part of the fault's text
    };
    // Order shown: serializer name symbol, field index, then per field its serializer symbol, type
    // symbol, name symbol, send node symbol, type brackets, encoder symbol and element type, and
    // last the listing order.
    const Case cases[] = {
        {"serializer name symbol beyond the table",
         [](SerializerWriter& w) { w.serializer({.fields = {}, .name_sym = 7}); }, "symbol 7"},
        {"negative serializer name symbol",
         [](SerializerWriter& w) { w.serializer({.fields = {}, .name_sym = -1}); }, "symbol -1"},
        {"field index beyond the fields",
         [](SerializerWriter& w) {
             w.field({.type = "int32"});
             w.serializer({.name = "S", .fields = {1}});
         },
         "field index 1"},
        {"negative field index",
         [](SerializerWriter& w) {
             w.field({.type = "int32"});
             w.serializer({.name = "S", .fields = {-1}});
         },
         "field index -1"},
        {"field serializer symbol, also when cached",
         [](SerializerWriter& w) {
             w.field({.type = "int32", .serializer_sym = 50});
             w.serializer({.name = "S", .fields = {0}});
         },
         "field serializer name symbol 50"},
        {"type symbol",
         [](SerializerWriter& w) {
             w.field({.type_sym = 50, .name_sym = 51});
             w.serializer({.name = "S", .fields = {0}});
         },
         "type symbol 50"},
        {"name symbol",
         [](SerializerWriter& w) {
             w.field({.type = "int32", .name_sym = 51, .send_node_sym = 52});
             w.serializer({.name = "S", .fields = {0}});
         },
         "field name symbol 51"},
        {"send node symbol",
         [](SerializerWriter& w) {
             w.field({.type = "int32[", .send_node_sym = 52});
             w.serializer({.name = "S", .fields = {0}});
         },
         "send node symbol 52"},
        {"bad brackets before the encoder symbol",
         [](SerializerWriter& w) {
             w.field({.type = "int32[", .encoder_sym = 53});
             w.serializer({.name = "S", .fields = {0}});
         },
         "\"[\" and no \"]\""},
        {"encoder symbol",
         [](SerializerWriter& w) {
             w.field({.type = "CUtlVector", .name = "m_x", .encoder_sym = 53});
             w.serializer({.name = "S", .fields = {0}});
         },
         "encoder symbol 53"},
        {"variable array without an element type",
         [](SerializerWriter& w) {
             w.field({.type = "CUtlVector"});
             w.serializer({.name = "S", .fields = {0}});
         },
         "without an element type"},
        {"a field first listed out of order",
         [](SerializerWriter& w) {
             // B lists field 4 before field 3; each new field must be first listed in index order.
             for (int i = 0; i < 5; ++i) w.field({.type = "int32"});
             w.serializer({.name = "A", .fields = {0, 1, 2}});
             w.serializer({.name = "B", .fields = {4, 3}});
         },
         "field index 4 first listed"},
        // The field is built before its position is checked.
        {"an out-of-order field with a bad type",
         [](SerializerWriter& w) {
             // Field 1 is listed before field 0 and also has an unclosed generic; the text names
             // the type.
             w.field({.type = "int32"});
             w.field({.type = "A<"});
             w.serializer({.name = "A", .fields = {1}});
         },
         "\"<\" and no \">\""},
        {"\"]\" before \"[\"",
         [](SerializerWriter& w) {
             // A closing bracket ahead of the opening one counts as an unclosed opening bracket;
             // angle brackets behave the same.
             w.field({.type = "int32]4["});
             w.serializer({.name = "S", .fields = {0}});
         },
         "\"[\" and no \"]\""},
        {"\">\" before \"<\"",
         [](SerializerWriter& w) {
             w.field({.type = "A>B<"});
             w.serializer({.name = "S", .fields = {0}});
         },
         "\"<\" and no \">\""},
        {"\"[\" checked before \"<\"",
         [](SerializerWriter& w) {
             // With both kinds unclosed, the square-bracket fault is reported.
             w.field({.type = "A<B[>"});
             w.serializer({.name = "S", .fields = {0}});
         },
         "\"[\" and no \"]\""},
        {"brackets of a generic argument",
         [](SerializerWriter& w) {
             // Generic arguments are checked by the same rules, down to nested ones.
             w.field({.type = "A< B[ >]"});
             w.serializer({.name = "S", .fields = {0}});
         },
         "\"[\" and no \"]\""},
        {"brackets of a nested generic argument",
         [](SerializerWriter& w) {
             w.field({.type = "A< B< >"});
             w.serializer({.name = "S", .fields = {0}});
         },
         "\"<\" and no \">\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerializerWriter w;
        c.build(w);
        try {
            (void)run(w);
            ADD_FAILURE() << "no internal fault";
        } catch (const InternalFault& fault) {
            EXPECT_NE(std::string(fault.what()).find(c.what), std::string::npos) << fault.what();
        }
    }
}

TEST(SendTables, ListingAFieldInOrderIsFine) {
    SerializerWriter w;
    for (int i = 0; i < 4; ++i) w.field({.type = "int32"});
    w.serializer({.name = "A", .fields = {0, 1, 2}});
    // B lists new field 3, next after 0 to 2, then already built field 0, which passes.
    w.serializer({.name = "B", .fields = {3, 0}});
    const SendRun r = run_ok(w);
    EXPECT_EQ(r.serializer("B").fields.size(), 2u);
}

// A name replaced over and over, each replacement nesting the one before: releasing
// the last releases them all, without recursing through the chain.
TEST(SendTables, LongSerializerChainsAreReleased) {
    constexpr int kChain = 200000;
    SerializerWriter w;
    w.serializer({.name = "X", .fields = {}});
    // Each round adds a field nesting the current X, then replaces X with a serializer holding
    // that field, so the chain is 200000 levels deep.
    for (int i = 0; i < kChain; ++i) {
        const auto f = w.field({.type = "X", .name = "m_x", .serializer = "X"});
        w.serializer({.name = "X", .fields = {f}});
    }
    {
        // The inner block ends r's life inside the test, so the whole chain is released there.
        const SendRun r = run_ok(w);
        const Serializer* s = &r.serializer("X");
        int depth = 0;
        // Following field 0 down reaches the first, empty X after exactly one step per round.
        while (!s->fields.empty()) {
            s = s->fields[0]->model.nested();
            ++depth;
        }
        EXPECT_EQ(depth, kChain);
    }
}

// ---- from a field path to its decoder ------------------------------------------

TEST(Serializer, FindDecoder) {
    // Top holds a plain value, a fixed array, a variable array, an embedded table of Inner and a
    // pointer to Inner; Inner holds a bool and a vector of int16.
    SerializerWriter w;
    const auto flag = w.field({.type = "bool", .name = "m_flag"});
    const auto list = w.field({.type = "CUtlVector< int16 >", .name = "m_list"});
    w.serializer({.name = "Inner", .fields = {flag, list}});
    const auto value = w.field({.type = "int32", .name = "m_value"});
    const auto fixed = w.field({.type = "float32[3]", .name = "m_fixed", .bit_count = 32});
    const auto array = w.field({.type = "CUtlVector< uint8 >", .name = "m_array"});
    const auto table = w.field({.type = "CUtlVectorEmbeddedNetworkVar< Inner >",
                                .name = "m_table",
                                .serializer = "Inner"});
    const auto pointer = w.field({.type = "Inner*", .name = "m_pointer", .serializer = "Inner"});
    w.serializer({.name = "Top", .fields = {value, fixed, array, table, pointer}});
    const SendRun r = run_ok(w);
    const FieldList& top = r.serializer("Top").fields;

    using K = FieldDecoder::Kind;
    struct Case {
        std::vector<std::int16_t> path;
        K kind;
    };
    // Rules shown: a plain field ignores extra components; a fixed array gives its element decoder
    // at any depth; a variable array gives the count at depth 0, the element at depth 1 and the
    // count again beyond; a table gives the count until depth 2 indexes Inner; a pointer gives its
    // presence bool, or indexes Inner from depth 1.
    const Case cases[] = {
        {{0}, K::Signed32},
        {{0, 9}, K::Signed32},  // longer than a plain value needs
        {{1}, K::Float},
        {{1, 2}, K::Float},
        {{2}, K::Unsigned32},        // the element count
        {{2, 5}, K::Unsigned8},      // an element
        {{2, 5, 1}, K::Unsigned32},  // too long: the count decoder again
        {{3}, K::Unsigned32},
        {{3, 0}, K::Unsigned32},
        {{3, 0, 0}, K::Boolean},
        {{3, -1, 1}, K::Unsigned32},  // the element number is not used
        {{3, 0, 1, 4}, K::Signed16},
        {{4}, K::Boolean},  // presence
        {{4, 0}, K::Boolean},
        {{4, 1}, K::Unsigned32},
        {{4, 1, 2}, K::Signed16},
        {{4, 1, 2, 3, 4, 5, 6}, K::Unsigned32},
    };
    for (const Case& c : cases) {
        // Paths sit in a seven-entry array padded with zeros; the last argument is the index of
        // the path's final component.
        std::array<std::int16_t, 7> components{};
        std::copy(c.path.begin(), c.path.end(), components.begin());
        SCOPED_TRACE(::testing::PrintToString(c.path));
        const FieldDecoder& d = Serializer::find_decoder(top, components, c.path.size() - 1);
        EXPECT_EQ(d.kind(), c.kind);
    }

    // Indexes past a field list or below zero fault at any level: Top has five fields and Inner
    // two.
    const std::vector<std::int16_t> faults[] = {{5}, {-1}, {3, 0, 2}, {4, 2}, {4, -32768}};
    for (const auto& path : faults) {
        std::array<std::int16_t, 7> components{};
        std::copy(path.begin(), path.end(), components.begin());
        SCOPED_TRACE(::testing::PrintToString(path));
        EXPECT_THROW(Serializer::find_decoder(top, components, path.size() - 1), InternalFault);
    }
    const std::array<std::int16_t, 7> zeros{};
    // A last index of 7 lies past the seven-entry array.
    EXPECT_THROW(Serializer::find_decoder(top, zeros, 7), InternalFault);
    // An empty field list faults even for component 0.
    EXPECT_THROW(Serializer::find_decoder({}, zeros, 0), InternalFault);
}

}  // namespace
}  // namespace trevane
