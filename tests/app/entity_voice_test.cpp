// Entity decoding leaves the voice index alone: a demo full of entity streams gives
// the same index whether or not another observer asks for entities.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "parser/parser.hpp"
#include "support/entity_demo.hpp"
#include "support/memory_file.hpp"
#include "voice_index.hpp"

namespace plova {
namespace {

using testing::EntityDemo;
using testing::EntityDemoOptions;

class EntityCounter : public trevane::Observer {
public:
    std::uint64_t interests() override {
        return trevane::interest_bit(trevane::Interest::Entities) |
               trevane::interest_bit(trevane::Interest::EntityEvent);
    }
    trevane::ObserverResult on_entity(const trevane::Context&, trevane::EntityEvent,
                                      const trevane::Entity&) override {
        ++events;
        return {};
    }
    std::uint64_t events = 0;
};

TEST(EntityDemoVoice, IndexUnchangedByEntityDecoding) {
    const EntityDemo demo = testing::make_entity_demo(EntityDemoOptions{.seed = 11});
    ASSERT_GT(demo.voice_packets, 10u);

    // The indexer's own run, through the file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("plova-entity-voice-" + std::to_string(getpid()) + ".dem"))
                                 .string();
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(demo.bytes.data(), 1, demo.bytes.size(), f), demo.bytes.size());
        std::fclose(f);
    }
    auto alone = index_demo(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(alone) << alone.error().report();
    EXPECT_EQ(alone->voice_packet_count, demo.voice_packets);
    EXPECT_EQ(alone->first_tick, demo.first_voice_tick);
    EXPECT_EQ(alone->last_tick, demo.last_voice_tick);
    EXPECT_EQ(alone->pulses_by_slot, demo.pulses);
    EXPECT_EQ(alone->malformed_packet_count, 0u);
    EXPECT_EQ(alone->unresolved_packet_count, 0u);

    // The same demo with entity decoding turned on by a second observer.
    auto parser = trevane::Parser::create(std::make_unique<testing::MemoryFile>(demo.bytes));
    ASSERT_TRUE(parser);
    auto voice = parser->register_observer(VoiceObserver());
    auto entities = parser->register_observer(EntityCounter());
    ASSERT_TRUE(parser->run_to_end());
    entities.read([&](const EntityCounter& c) {
        EXPECT_EQ(c.events, demo.created + demo.updated + demo.deleted);
    });
    voice.read([&](const VoiceObserver& v) { EXPECT_EQ(v.index(), *alone); });
}

}  // namespace
}  // namespace plova
