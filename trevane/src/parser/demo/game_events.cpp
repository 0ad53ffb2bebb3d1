// Game-event lists and game events, decoded only for observers that ask for them:
// the packet message loop calls these only when the combined mask has the
// game-event bit, so without it a malformed message is never even decoded.

#include <utility>

#include "event/event.hpp"
#include "parser/parser.hpp"
#include "proto/decoder.hpp"

namespace trevane {

Parser::Result Parser::handle_game_event_list(std::span<const std::uint8_t> payload) {
    auto message = proto::decode<proto::CSvcMsgGameEventList>(payload);
    if (!message) return std::unexpected(ParserError::ProtobufDecode{std::move(message.error())});
    // Replaced whole: nothing of the previous list survives but what observers hold.
    context_->game_event_descriptors = GameEventList::from_message(std::move(*message));
    return {};
}

Parser::Result Parser::handle_game_event(std::span<const std::uint8_t> payload) {
    auto message = proto::decode<proto::CSvcMsgGameEvent>(payload);
    if (!message) return std::unexpected(ParserError::ProtobufDecode{std::move(message.error())});
    // Lives for this delivery only; observers see the context's current list through it.
    const GameEvent event(context_->game_event_descriptors, std::move(*message));
    return notify(Interest::GameEvent,
                  [&](Observer& o) { return o.on_game_event(*context_, event); });
}

}  // namespace trevane
