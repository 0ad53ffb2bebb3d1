/*
 * Explicitly instantiates proto::decode<R> for every record that callers decode at top level, so
 * the decoding code for these fifteen records is compiled in this one translation unit.
 * records.hpp declares the same fifteen as extern templates, which keeps every file that includes
 * it from instantiating them again. The two lists must stay in step: a record declared extern
 * there but not instantiated here leaves its decode undefined at link time.
 */
#include "proto/records.hpp"

namespace trevane::proto {

template std::expected<CDemoFileInfo, DecodeError> decode<CDemoFileInfo>(
    std::span<const std::uint8_t>);
template std::expected<CDemoPacket, DecodeError> decode<CDemoPacket>(std::span<const std::uint8_t>);
template std::expected<CDemoFullPacket, DecodeError> decode<CDemoFullPacket>(
    std::span<const std::uint8_t>);
template std::expected<CDemoStringTables, DecodeError> decode<CDemoStringTables>(
    std::span<const std::uint8_t>);
template std::expected<CSvcMsgCreateStringTable, DecodeError> decode<CSvcMsgCreateStringTable>(
    std::span<const std::uint8_t>);
template std::expected<CSvcMsgUpdateStringTable, DecodeError> decode<CSvcMsgUpdateStringTable>(
    std::span<const std::uint8_t>);
template std::expected<CSvcMsgServerInfo, DecodeError> decode<CSvcMsgServerInfo>(
    std::span<const std::uint8_t>);
template std::expected<CNetMsgTick, DecodeError> decode<CNetMsgTick>(std::span<const std::uint8_t>);
template std::expected<CSvcMsgVoiceData, DecodeError> decode<CSvcMsgVoiceData>(
    std::span<const std::uint8_t>);
template std::expected<CDemoSendTables, DecodeError> decode<CDemoSendTables>(
    std::span<const std::uint8_t>);
// This record is decoded on its own from the bytes that follow the varint length inside
// CDemoSendTables::data, so it needs its own instantiation.
template std::expected<CSvcMsgFlattenedSerializer, DecodeError> decode<CSvcMsgFlattenedSerializer>(
    std::span<const std::uint8_t>);
template std::expected<CDemoClassInfo, DecodeError> decode<CDemoClassInfo>(
    std::span<const std::uint8_t>);
template std::expected<CSvcMsgPacketEntities, DecodeError> decode<CSvcMsgPacketEntities>(
    std::span<const std::uint8_t>);
template std::expected<CSvcMsgGameEventList, DecodeError> decode<CSvcMsgGameEventList>(
    std::span<const std::uint8_t>);
template std::expected<CSvcMsgGameEvent, DecodeError> decode<CSvcMsgGameEvent>(
    std::span<const std::uint8_t>);

}  // namespace trevane::proto
