// Entity field updates over arbitrary bits, against a fixed serializer set: the
// synthetic entity demo's serializers, class table and instance baselines (no ticks),
// then one packet whose PacketEntities message has the input's first two bytes as its
// entry count and the rest as its entity stream. An observer with every interest bit
// turns entity decoding on and hears every event.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fault.hpp"
#include "parser/parser.hpp"
#include "support/demo_writer.hpp"
#include "support/entity_demo.hpp"
#include "support/entity_writer.hpp"
#include "support/memory_file.hpp"
#include "touch_observer.hpp"

namespace {

using plova::testing::Bytes;

const Bytes& prefix() {
    static const Bytes bytes = [] {
        plova::testing::EntityDemoOptions options;
        options.ticks = 0;
        options.voice = false;
        return plova::testing::make_entity_demo(options).bytes;
    }();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return -1;
    const std::int32_t count = data[0] | data[1] << 8;
    const Bytes stream(data + 2, data + size);
    const Bytes packet = plova::testing::PacketBuilder()
                             .message(55, plova::testing::packet_entities_record(count, stream))
                             .bytes();
    // The packet frame alone: a demo writer's output less its 16-byte header.
    const Bytes frame = plova::testing::DemoWriter().packet(1, packet).bytes();
    Bytes demo = prefix();
    demo.insert(demo.end(), frame.begin() + 16, frame.end());
    try {
        auto parser = trevane::Parser::create(std::make_unique<plova::testing::MemoryFile>(demo));
        if (!parser) std::abort();  // the prefix is a valid demo
        parser->register_observer(plova::fuzzing::TouchObserver(~0ull));
        (void)parser->run_to_end();
    } catch (const trevane::InternalFault&) {
        // An entity stream beyond the format's invariants.
    }
    return 0;
}
