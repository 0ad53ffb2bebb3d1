// Server (svc), game-event and net messages: the parser's own handling, then the
// observers that asked for the family.

#include <string_view>

#include "fault.hpp"
#include "parser/parser.hpp"
#include "proto/decoder.hpp"

namespace trevane {

namespace {

// Number of binary digits of max_classes: floor(log2 n) + 1, 0 for n <= 0.
std::uint32_t class_id_width(std::int32_t max_classes) {
    if (max_classes <= 0) return 0;
    std::uint32_t bits = 0;
    for (auto n = static_cast<std::uint32_t>(max_classes); n != 0; n >>= 1) ++bits;
    return bits;
}

// An optional "+" and one or more digits, at most 4294967295.
std::uint32_t parse_build_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) internal_fault("game build number is empty");
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') internal_fault("game build number is not a number");
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu) internal_fault("game build number is out of range");
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

void Parser::handle_server_info(const proto::CSvcMsgServerInfo& info) {
    Context& ctx = *context_;
    ctx.classes.class_id_bits = class_id_width(info.max_classes.value_or(0));

    // The build number sits between "unknown" and the next "/" of the game directory.
    std::string_view dir = info.game_dir ? std::string_view(*info.game_dir) : std::string_view();
    const auto at = dir.find("unknown");
    if (at == std::string_view::npos) return;
    const std::string_view rest = dir.substr(at + 7);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return;
    ctx.game_build = parse_build_number(rest.substr(0, slash));
}

Parser::Result Parser::handle_svc_message(std::uint32_t kind,
                                          std::span<const std::uint8_t> payload) {
    // The parser's own handling first; each branch returns early on an error (no Result
    // is declared up front, which would be zero-filled for every message).
    switch (kind) {
        case 40: {
            auto info = proto::decode<proto::CSvcMsgServerInfo>(payload);
            if (!info) return std::unexpected(ParserError::ProtobufDecode{std::move(info.error())});
            handle_server_info(*info);
            break;
        }
        case 44:
            if (auto r = handle_create_string_table(payload); !r) return r;
            break;
        case 45:
            if (auto r = handle_update_string_table(payload); !r) return r;
            break;
        case 55:
            if (wants(Interest::Entities)) {
                if (auto r = handle_packet_entities(payload); !r) return r;
            }
            break;
        default: break;
    }
    // The dispatch rule, with each observer's svc kinds as a second filter.
    if (!wants(Interest::SvcMessage) || !wants_svc_kind(kind)) return {};
    auto call = [&](Observer& o) { return o.on_svc_message(*context_, kind, payload); };
    return notify_each(observer_svc_kinds_, svc_kind_bit(kind), call);
}

Parser::Result Parser::handle_game_event_message(std::uint32_t kind,
                                                 std::span<const std::uint8_t> payload) {
    if (!wants(Interest::GameEvent)) return {};
    if (kind == 205) {
        if (auto r = handle_game_event_list(payload); !r) return r;
    }
    if (kind == 207) {
        if (auto r = handle_game_event(payload); !r) return r;
    }
    return notify(Interest::GameEvent, [&](Observer& o) {
        return o.on_game_event_message(*context_, kind, payload);
    });
}

Parser::Result Parser::handle_net_message(std::uint32_t kind,
                                          std::span<const std::uint8_t> payload) {
    if (kind == 4) {
        auto tick = proto::decode<proto::CNetMsgTick>(payload);
        if (!tick) return std::unexpected(ParserError::ProtobufDecode{std::move(tick.error())});
        context_->net_tick = static_cast<std::uint32_t>(tick->tick.value_or(0));
    }
    return notify(Interest::NetMessage,
                  [&](Observer& o) { return o.on_net_message(*context_, kind, payload); });
}

}  // namespace trevane
