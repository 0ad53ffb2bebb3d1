#pragma once
// The observer contract: what the demo reader tells, and to whom.
//
// Each observer names the callback groups it wants through a 64-bit interest mask,
// asked once at registration. Every callback has a default that does nothing and
// succeeds, so an observer implements only what it wants.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "error.hpp"
#include "fault.hpp"

namespace trevane {

class Context;
class Entity;
class GameEvent;
class StringTable;

// Bit numbers of the interest mask. Bits 7 and 9 have no callback: in the combined
// mask they turn on entity decoding and the application of string-table updates.
enum class Interest : std::uint32_t {
    DemoCommand = 0,
    NetMessage = 1,
    SvcMessage = 2,
    UserMessage = 3,
    GameEvent = 4,
    TickStart = 5,
    TickEnd = 6,
    Entities = 7,
    EntityEvent = 8,
    AllStringTables = 9,
    StringTable = 10,
    Stop = 11,
    GameUserMessage = 16,
    Message450 = 17,
};

constexpr std::uint64_t interest_bit(Interest i) {
    return std::uint64_t{1} << static_cast<std::uint32_t>(i);
}

// Svc message kinds lie in 40 to 77; in a set of svc kinds, bit (kind - 40) stands for kind.
inline constexpr std::uint32_t kFirstSvcKind = 40;
inline constexpr std::uint32_t kLastSvcKind = 77;
constexpr std::uint64_t svc_kind_bit(std::uint32_t kind) {
    return kind >= kFirstSvcKind && kind <= kLastSvcKind ? std::uint64_t{1} << (kind - kFirstSvcKind)
                                                         : 0;
}
inline constexpr std::uint64_t kAllSvcKinds = (std::uint64_t{1} << (kLastSvcKind - kFirstSvcKind + 1)) - 1;

enum class EntityEvent : std::uint8_t { Created = 0, Updated = 1, Deleted = 2 };

// Message kinds of the two enumerated families; each value carries its number.
enum class UserMessageKind : std::uint32_t {};
enum class GameUserMessageKind : std::uint32_t {};

std::optional<UserMessageKind> user_message_kind_try_from(std::uint32_t kind);
std::optional<GameUserMessageKind> game_user_message_kind_try_from(std::uint32_t kind);

using ObserverResult = std::expected<void, ObserverFailure>;
using Bytes = std::span<const std::uint8_t>;

class Observer {
public:
    virtual ~Observer() = default;

    virtual std::uint64_t interests() { return 0; }
    // The svc kinds whose messages on_svc_message reads (svc_kind_bit values), asked once
    // at registration with the interests; every kind unless an observer says otherwise.
    // on_svc_message is raised for these kinds only, and a payload that neither the parser
    // nor an observer reads is skipped without being copied: an observer that reads one
    // kind of a busy stream (voice, say) saves the copy of every other svc payload, the
    // entity updates above all.
    virtual std::uint64_t svc_kinds() { return kAllSvcKinds; }
    virtual ObserverResult on_demo_command(const Context&, std::uint32_t, Bytes) { return {}; }
    virtual ObserverResult on_net_message(const Context&, std::uint32_t, Bytes) { return {}; }
    virtual ObserverResult on_svc_message(const Context&, std::uint32_t, Bytes) { return {}; }
    virtual ObserverResult on_user_message(const Context&, UserMessageKind, Bytes) { return {}; }
    virtual ObserverResult on_game_event_message(const Context&, std::uint32_t, Bytes) {
        return {};
    }
    virtual ObserverResult on_tick_start(const Context&) { return {}; }
    virtual ObserverResult on_tick_end(const Context&) { return {}; }
    virtual ObserverResult on_entity(const Context&, EntityEvent, const Entity&) { return {}; }
    virtual ObserverResult on_game_event(const Context&, const GameEvent&) { return {}; }
    virtual ObserverResult on_string_table(const Context&, const StringTable&,
                                           std::span<const std::int32_t>) {
        return {};
    }
    virtual ObserverResult on_stop(const Context&) { return {}; }
    virtual ObserverResult on_game_user_message(const Context&, GameUserMessageKind, Bytes) {
        return {};
    }
    virtual ObserverResult on_message_450_453(const Context&, std::uint32_t, Bytes) {
        return {};
    }
};

// The cell that holds one observer for the parser and its registrant. Its borrow
// flag admits any number of readers or one writer; every callback borrows it as
// the writer, so a callback that reaches its own cell again is a fault.
template <class T>
class ObserverCell final : public Observer {
public:
    explicit ObserverCell(T value) : value_(std::move(value)) {}

    std::uint64_t interests() override {
        ReadGuard guard(borrow_);
        return value_.interests();
    }
    std::uint64_t svc_kinds() override {
        ReadGuard guard(borrow_);
        return value_.svc_kinds();
    }
    ObserverResult on_demo_command(const Context& c, std::uint32_t k, Bytes p) override {
        return lend([&](T& o) { return o.on_demo_command(c, k, p); });
    }
    ObserverResult on_net_message(const Context& c, std::uint32_t k, Bytes p) override {
        return lend([&](T& o) { return o.on_net_message(c, k, p); });
    }
    ObserverResult on_svc_message(const Context& c, std::uint32_t k, Bytes p) override {
        return lend([&](T& o) { return o.on_svc_message(c, k, p); });
    }
    ObserverResult on_user_message(const Context& c, UserMessageKind k, Bytes p) override {
        return lend([&](T& o) { return o.on_user_message(c, k, p); });
    }
    ObserverResult on_game_event_message(const Context& c, std::uint32_t k, Bytes p) override {
        return lend([&](T& o) { return o.on_game_event_message(c, k, p); });
    }
    ObserverResult on_tick_start(const Context& c) override {
        return lend([&](T& o) { return o.on_tick_start(c); });
    }
    ObserverResult on_tick_end(const Context& c) override {
        return lend([&](T& o) { return o.on_tick_end(c); });
    }
    ObserverResult on_entity(const Context& c, EntityEvent e, const Entity& x) override {
        return lend([&](T& o) { return o.on_entity(c, e, x); });
    }
    ObserverResult on_game_event(const Context& c, const GameEvent& e) override {
        return lend([&](T& o) { return o.on_game_event(c, e); });
    }
    ObserverResult on_string_table(const Context& c, const StringTable& t,
                                   std::span<const std::int32_t> rows) override {
        return lend([&](T& o) { return o.on_string_table(c, t, rows); });
    }
    ObserverResult on_stop(const Context& c) override {
        return lend([&](T& o) { return o.on_stop(c); });
    }
    ObserverResult on_game_user_message(const Context& c, GameUserMessageKind k,
                                        Bytes p) override {
        return lend([&](T& o) { return o.on_game_user_message(c, k, p); });
    }
    ObserverResult on_message_450_453(const Context& c, std::uint32_t k, Bytes p) override {
        return lend([&](T& o) { return o.on_message_450_453(c, k, p); });
    }

    // The registrant's read of its observer, outside any callback.
    template <class F>
    decltype(auto) read(F&& f) {
        ReadGuard guard(borrow_);
        return std::forward<F>(f)(static_cast<const T&>(value_));
    }

private:
    struct WriteGuard {
        explicit WriteGuard(std::int64_t& flag) : flag_(flag) {
            if (flag_ != 0) internal_fault("observer already borrowed");
            flag_ = -1;
        }
        ~WriteGuard() { flag_ = 0; }
        std::int64_t& flag_;
    };
    struct ReadGuard {
        explicit ReadGuard(std::int64_t& flag) : flag_(flag) {
            if (flag_ < 0 || flag_ == INT64_MAX) internal_fault("observer already mutably borrowed");
            ++flag_;
        }
        ~ReadGuard() { --flag_; }
        std::int64_t& flag_;
    };

    template <class F>
    ObserverResult lend(F&& f) {
        WriteGuard guard(borrow_);
        return std::forward<F>(f)(value_);
    }

    std::int64_t borrow_ = 0;
    T value_;
};

// The registrant's handle, typed by its observer.
template <class T>
class SharedObserver {
public:
    explicit SharedObserver(std::shared_ptr<ObserverCell<T>> cell) : cell_(std::move(cell)) {}

    template <class F>
    decltype(auto) read(F&& f) const {
        return cell_->read(std::forward<F>(f));
    }

private:
    std::shared_ptr<ObserverCell<T>> cell_;
};

}  // namespace trevane
