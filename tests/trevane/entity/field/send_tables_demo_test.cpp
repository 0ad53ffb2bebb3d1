// A demo with a SendTables of a real recording's size and shape runs through the
// parser as it would without it, and leaves the layout it describes.

#include <gtest/gtest.h>

#include "entity/field/serializer.hpp"
#include "parser/parser.hpp"
#include "support/demo_writer.hpp"
#include "support/memory_file.hpp"
#include "support/serializer_writer.hpp"
#include "trevane/parser/recording_observer.hpp"

namespace trevane {
namespace {

using plova::testing::DemoWriter;
using plova::testing::MemoryFile;
using plova::testing::PacketBuilder;
using plova::testing::ProtoWriter;
using plova::testing::realistic_serializers;
using testing::Log;
using testing::RecordingObserver;
namespace kind = plova::testing::demo_kind;

// Both variants carry the same ticks and packets; only the optional SendTables command in front
// differs, so any difference in the logs comes from it.
DemoWriter demo_with(bool send_tables) {
    DemoWriter demo;
    if (send_tables) demo.command(kind::kSendTables, 0, realistic_serializers().send_tables());
    // A message body holding the entity number in field 8.
    const auto voice = [](std::int32_t entity) {
        return ProtoWriter().int32_field(8, entity).bytes();
    };
    demo.sync_tick(0)
        .packet(10, PacketBuilder()
                        .message(4, ProtoWriter().int32_field(1, 10))
                        .message(47, voice(3))
                        .bytes())
        .packet(12, PacketBuilder().message(47, voice(5)).message(47, voice(3)).bytes())
        .stop(12)
        .file_info();
    return demo;
}

// The observer is registered only for a nonzero mask, and the log is copied out of the shared one
// after the run; the parser is returned so its context can be inspected.
std::optional<Parser> run(const DemoWriter& demo, std::uint64_t mask, Log& log) {
    auto parser = Parser::create(std::make_unique<MemoryFile>(demo.bytes()));
    EXPECT_TRUE(parser.has_value());
    if (!parser) return std::nullopt;
    auto shared = std::make_shared<Log>();
    if (mask != 0) parser->register_observer(RecordingObserver("a", mask, shared));
    const auto result = parser->run_to_end();
    EXPECT_TRUE(result.has_value()) << result.error().to_string();
    log = *shared;
    return std::move(*parser);
}

TEST(RealisticSendTables, RunsThroughTheParserUnchanged) {
    const std::uint64_t mask = interest_bit(Interest::SvcMessage) |
                               interest_bit(Interest::TickStart) | interest_bit(Interest::TickEnd) |
                               interest_bit(Interest::Stop);
    Log without, with, silent;
    ASSERT_TRUE(run(demo_with(false), mask, without));
    const auto parser = run(demo_with(true), mask, with);
    ASSERT_TRUE(parser);
    // Equal logs mean the SendTables command produced no events of the masked kinds.
    EXPECT_EQ(with, without);
    EXPECT_FALSE(with.empty());
    // Built whatever the observers ask for, none at all included.
    const auto quiet = run(demo_with(true), 0, silent);
    ASSERT_TRUE(quiet);
    // The same serializer count with no observer at all shows the tables are built regardless of
    // interest.
    EXPECT_EQ(quiet->context().serializers.size(), parser->context().serializers.size());

    const auto writer = realistic_serializers();
    EXPECT_GE(writer.field_count(), 300u);
    const auto& map = parser->context().serializers;
    const auto get = [&map](const char* name) -> const Serializer& {
        const auto it = map.find(name);
        if (it == map.end()) throw std::runtime_error(std::string("no serializer ") + name);
        return *it->second;
    };
    EXPECT_EQ(map.size(), 53u);  // 23 classes and tables, 30 weapons

    // Weapons share one set of Field objects.
    const Serializer& ak = get("CAK47");
    const Serializer& awp = get("CWeaponAWP");
    ASSERT_EQ(ak.fields.size(), awp.fields.size());
    // All fields but the last four are the same Field objects in both weapon serializers, while
    // the last one differs.
    for (std::size_t i = 0; i + 4 < ak.fields.size(); ++i) EXPECT_EQ(ak.fields[i], awp.fields[i]);
    EXPECT_NE(ak.fields.back(), awp.fields.back());

    // Each counter adds a bool per field, tallying field kinds over every serializer.
    std::size_t quantized = 0, pointers = 0, tables = 0, arrays = 0;
    for (const auto& [name, s] : map) {
        for (const auto& f : s->fields) {
            quantized += f->decoder.kind() == FieldDecoder::Kind::QuantizedFloat;
            pointers += f->model.kind() == FieldModel::Kind::Pointer;
            tables += f->model.kind() == FieldModel::Kind::NestedTable;
            arrays += f->model.kind() == FieldModel::Kind::VariableArray;
        }
    }
    EXPECT_GT(quantized, 0u);
    EXPECT_GT(pointers, 0u);
    EXPECT_GT(tables, 0u);
    EXPECT_GT(arrays, 0u);

    const Serializer& proxy = get("CCSGameRulesProxy");
    // The first field of the rules proxy decodes as a polymorphic pointer and nests the game-mode
    // rules serializer.
    EXPECT_EQ(proxy.fields[0]->decoder.kind(), FieldDecoder::Kind::PolymorphicPointer);
    EXPECT_EQ(proxy.fields[0]->model.nested(), &get("CCSGameModeRules"));
    const Serializer& pawn = get("CCSPlayerPawn");
    // Field 20 of the pawn is the weapon-services pointer, nesting that serializer by address.
    EXPECT_EQ(pawn.fields[20]->var_name, "m_pWeaponServices");
    EXPECT_EQ(pawn.fields[20]->model.nested(), &get("CPlayer_WeaponServices"));
}

}  // namespace
}  // namespace trevane
