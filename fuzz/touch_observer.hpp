#pragma once
// An observer for fuzz targets: it asks for the callbacks of `mask` and reads the edges
// of every payload it is handed, so a payload span that reaches outside its memory is
// caught by the address sanitizer. It keeps nothing, so no number of callbacks makes
// it grow.

#include <cstdint>

#include "parser/context.hpp"
#include "parser/observer.hpp"

namespace plova::fuzzing {

class TouchObserver : public trevane::Observer {
public:
    explicit TouchObserver(std::uint64_t mask) : mask_(mask) {}

    std::uint64_t interests() override { return mask_; }

    trevane::ObserverResult on_demo_command(const trevane::Context& c, std::uint32_t k,
                                            trevane::Bytes p) override {
        return touch(c, k, p);
    }
    trevane::ObserverResult on_net_message(const trevane::Context& c, std::uint32_t k,
                                           trevane::Bytes p) override {
        return touch(c, k, p);
    }
    trevane::ObserverResult on_svc_message(const trevane::Context& c, std::uint32_t k,
                                           trevane::Bytes p) override {
        return touch(c, k, p);
    }
    trevane::ObserverResult on_user_message(const trevane::Context& c, trevane::UserMessageKind k,
                                            trevane::Bytes p) override {
        return touch(c, static_cast<std::uint32_t>(k), p);
    }
    trevane::ObserverResult on_game_event_message(const trevane::Context& c, std::uint32_t k,
                                                  trevane::Bytes p) override {
        return touch(c, k, p);
    }
    trevane::ObserverResult on_tick_start(const trevane::Context& c) override {
        return touch(c, 0, {});
    }
    trevane::ObserverResult on_tick_end(const trevane::Context& c) override {
        return touch(c, 0, {});
    }
    trevane::ObserverResult on_entity(const trevane::Context& c, trevane::EntityEvent e,
                                      const trevane::Entity&) override {
        return touch(c, static_cast<std::uint32_t>(e), {});
    }
    trevane::ObserverResult on_game_event(const trevane::Context& c,
                                          const trevane::GameEvent&) override {
        return touch(c, 0, {});
    }
    trevane::ObserverResult on_string_table(const trevane::Context& c, const trevane::StringTable&,
                                            std::span<const std::int32_t> rows) override {
        for (std::int32_t row : rows) sum_ += static_cast<std::uint32_t>(row);
        return touch(c, 0, {});
    }
    trevane::ObserverResult on_stop(const trevane::Context& c) override { return touch(c, 0, {}); }
    trevane::ObserverResult on_game_user_message(const trevane::Context& c,
                                                 trevane::GameUserMessageKind k,
                                                 trevane::Bytes p) override {
        return touch(c, static_cast<std::uint32_t>(k), p);
    }
    trevane::ObserverResult on_message_450_453(const trevane::Context& c, std::uint32_t k,
                                               trevane::Bytes p) override {
        return touch(c, k, p);
    }

    std::uint64_t sum() const { return sum_; }

private:
    trevane::ObserverResult touch(const trevane::Context& c, std::uint32_t kind, trevane::Bytes p) {
        sum_ += kind + c.tick + c.net_tick + p.size();
        // The first and the last byte: a span that lies about its memory fails here. The
        // bytes between are not read, so a claimed 4 GiB of lazy zeros stays untouched.
        if (!p.empty()) sum_ += p.front() + p.back();
        return {};
    }

    std::uint64_t mask_;
    std::uint64_t sum_ = 0;
};

}  // namespace plova::fuzzing
