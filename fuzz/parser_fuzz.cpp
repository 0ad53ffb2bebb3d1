// The whole demo reader over arbitrary bytes. The first byte picks who listens:
//   0: an observer with interest mask 0;
//   1: the application's voice observer (mask 4, server messages);
//   2: an observer with every interest bit, which turns on every gated reader;
//   3: both of the last two.
// Every outcome but an internal fault is a value; an internal fault is accepted.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fault.hpp"
#include "parser/parser.hpp"
#include "support/memory_file.hpp"
#include "touch_observer.hpp"
#include "voice_index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    const unsigned listeners = data[0] % 4;
    std::vector<std::uint8_t> demo(data + 1, data + size);
    try {
        auto parser = trevane::Parser::create(std::make_unique<plova::testing::MemoryFile>(demo));
        if (!parser) return 0;
        if (listeners == 0) parser->register_observer(plova::fuzzing::TouchObserver(0));
        if (listeners == 1 || listeners == 3) parser->register_observer(plova::VoiceObserver{});
        if (listeners >= 2) parser->register_observer(plova::fuzzing::TouchObserver(~0ull));
        (void)parser->run_to_end();
    } catch (const trevane::InternalFault&) {
        // The defined outcome for a recording beyond the format's invariants.
    }
    return 0;
}
