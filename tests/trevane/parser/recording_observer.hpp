/*
 * Records each observer callback as one text line in a log that several observers may share, so a
 * test can check how their callbacks interleave. Every override builds a short word naming the
 * callback, adds the kind number and payload size where it has them, and passes it to record.
 * record appends that word with the observer's name and the context's ticks. fail_on and
 * read_svc_kinds return the observer itself so they can be chained before registration, and
 * interests and svc_kinds report back what was set.
 */
#pragma once
// An observer that logs every callback it receives, with the ticks of the
// context, so a test can compare the whole sequence at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "parser/context.hpp"
#include "parser/observer.hpp"

namespace trevane::testing {

using Log = std::vector<std::string>;

class RecordingObserver : public Observer {
public:
    // The log arrives as a shared pointer, so the test keeps its own handle to it and can read the
    // lines after handing the observer over.
    RecordingObserver(std::string name, std::uint64_t mask, std::shared_ptr<Log> log)
        : name_(std::move(name)), mask_(mask), log_(std::move(log)) {}

    // The callback (by its log word) that fails, and the error it returns.
    RecordingObserver& fail_on(std::string callback, ObserverFailure failure) {
        // The callback is matched as a prefix of the logged word, not the whole word: "tick" fails
        // both tick_start and tick_end, and "svc 4" catches kinds 4, 40 and 47.
        fail_on_ = std::move(callback);
        failure_ = std::move(failure);
        return *this;
    }

    // The svc kinds it reads; every kind unless set.
    RecordingObserver& read_svc_kinds(std::uint64_t kinds) {
        svc_kinds_ = kinds;
        return *this;
    }

    std::uint64_t interests() override { return mask_; }
    std::uint64_t svc_kinds() override { return svc_kinds_; }

    ObserverResult on_demo_command(const Context& c, std::uint32_t k, Bytes p) override {
        return record(c, "demo_command " + std::to_string(k) + size_of(p));
    }
    ObserverResult on_net_message(const Context& c, std::uint32_t k, Bytes p) override {
        return record(c, "net " + std::to_string(k) + size_of(p));
    }
    ObserverResult on_svc_message(const Context& c, std::uint32_t k, Bytes p) override {
        return record(c, "svc " + std::to_string(k) + size_of(p));
    }
    ObserverResult on_user_message(const Context& c, UserMessageKind k, Bytes p) override {
        return record(c, "user " + std::to_string(static_cast<std::uint32_t>(k)) + size_of(p));
    }
    ObserverResult on_game_event_message(const Context& c, std::uint32_t k, Bytes p) override {
        return record(c, "game_event_message " + std::to_string(k) + size_of(p));
    }
    ObserverResult on_tick_start(const Context& c) override { return record(c, "tick_start"); }
    ObserverResult on_tick_end(const Context& c) override { return record(c, "tick_end"); }
    ObserverResult on_stop(const Context& c) override { return record(c, "stop"); }
    ObserverResult on_game_user_message(const Context& c, GameUserMessageKind k,
                                        Bytes p) override {
        return record(c, "game_user " + std::to_string(static_cast<std::uint32_t>(k)) +
                             size_of(p));
    }
    ObserverResult on_message_450_453(const Context& c, std::uint32_t k, Bytes p) override {
        return record(c, "message_450 " + std::to_string(k) + size_of(p));
    }

    // Tick counters printed as signed so 0xFFFFFFFF reads as -1.
    static std::string ticks(const Context& c) {
        // Example: tick 5 with previous tick 0xFFFFFFFF gives " @5/-1".
        return " @" + std::to_string(static_cast<std::int32_t>(c.tick)) + "/" +
               std::to_string(static_cast<std::int32_t>(c.previous_tick));
    }

private:
    static std::string size_of(Bytes p) { return " [" + std::to_string(p.size()) + "]"; }

    ObserverResult record(const Context& c, const std::string& what) {
        // The line is written before the failure check, so a failing callback still shows in the
        // log, for example "p: svc 47 [3] @5/4".
        log_->push_back(name_ + ": " + what + ticks(c));
        if (fail_on_ && what.rfind(*fail_on_, 0) == 0) return std::unexpected(failure_);
        return {};
    }

    std::string name_;
    std::uint64_t mask_;
    std::uint64_t svc_kinds_ = kAllSvcKinds;
    std::shared_ptr<Log> log_;
    std::optional<std::string> fail_on_;
    ObserverFailure failure_;
};

}  // namespace trevane::testing
