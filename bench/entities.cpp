// demo-entities: the entity run of the whole-run benchmark (bench/run): the demo read to
// its end by the library with an observer asking for entities and entity events, the
// reader's heaviest work.
//
//   demo-entities DEMO.dem   prints the entity events and the entities last seen

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "parser/parser.hpp"
#include "platform/files.hpp"

namespace {

class EntityObserver : public trevane::Observer {
public:
    std::uint64_t interests() override {
        return trevane::interest_bit(trevane::Interest::Entities) |
               trevane::interest_bit(trevane::Interest::EntityEvent);
    }
    trevane::ObserverResult on_entity(const trevane::Context&, trevane::EntityEvent,
                                      const trevane::Entity& entity) override {
        ++events;
        serials += entity.serial;
        return {};
    }

    std::uint64_t events = 0;
    std::uint64_t serials = 0;  // so that no reading of the entity can be left out
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: demo-entities DEMO.dem\n");
        return 2;
    }
    auto file = plova::platform::File::open_read(argv[1]);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", argv[1], file.error().text.c_str());
        return 1;
    }
    auto parser =
        trevane::Parser::create(std::make_unique<plova::platform::File>(std::move(*file)));
    if (!parser) {
        std::fprintf(stderr, "%s: %s\n", argv[1], parser.error().to_string().c_str());
        return 1;
    }
    auto handle = parser->register_observer(EntityObserver{});
    try {
        if (auto r = parser->run_to_end(); !r) {
            std::fprintf(stderr, "%s: %s\n", argv[1], r.error().to_string().c_str());
            return 1;
        }
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "%s: internal fault: %s\n", argv[1], fault.what());
        return 1;
    }
    handle.read([](const EntityObserver& o) {
        std::printf("entity events: %llu, serial sum: %llu\n",
                    static_cast<unsigned long long>(o.events),
                    static_cast<unsigned long long>(o.serials));
    });
    return 0;
}
