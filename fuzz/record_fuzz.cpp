// The record decoder over arbitrary bytes. The first byte picks the record type. A
// decode that succeeds must survive the round trip: its canonical encoding decodes
// again, to a record with the same encoding; a decode that fails reports a DecodeError
// with one of the decoder's own descriptions. Nothing may throw.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "proto/records.hpp"
#include "record_encoder.hpp"

namespace {

namespace proto = trevane::proto;

// Fixed messages must match exactly; messages that carry a value after the colon are matched by
// their prefix.
bool known_description(const std::string& d) {
    static constexpr std::string_view kFixed[] = {
        "invalid varint",
        "recursion limit reached",
        "invalid tag value: 0",
        "buffer underflow",
        "delimited length exceeded",
        "unexpected end group tag",
        "invalid string value: data is not UTF-8 encoded",
    };
    for (auto f : kFixed) {
        if (d == f) return true;
    }
    return d.starts_with("invalid wire type value: ") || d.starts_with("invalid key value: ") ||
           d.starts_with("invalid wire type: ");
}

template <class R>
void check(std::span<const std::uint8_t> bytes) {
    auto first = proto::decode<R>(bytes);
    // A failure passes only if both the bare description and the full message are ones the decoder
    // produces.
    if (!first) {
        if (!known_description(first.error().description)) std::abort();
        if (!first.error().to_string().starts_with("failed to decode Protobuf message: ")) {
            std::abort();
        }
        return;
    }
    // Records are compared through their canonical encodings, so the records need no equality
    // operator and NaN floats need no special case.
    std::vector<std::uint8_t> encoded;
    plova::fuzzing::encode_record(*first, encoded);
    auto second = proto::decode<R>(encoded);
    // The canonical encoding of a decoded record must itself decode.
    if (!second) std::abort();
    std::vector<std::uint8_t> again;
    plova::fuzzing::encode_record(*second, again);
    // Equal bytes mean the second decode kept every value of the first.
    if (again != encoded) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Returning -1 keeps the empty input out of the corpus.
    if (size == 0) return -1;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    // The selectors match the first bytes of the seeds written by record_seeds in seeds.cpp; 14
    // falls to the default.
    switch (data[0] % 15) {
        case 0: check<proto::CDemoFileInfo>(bytes); break;
        case 1: check<proto::CDemoPacket>(bytes); break;
        case 2: check<proto::CDemoFullPacket>(bytes); break;
        case 3: check<proto::CDemoStringTables>(bytes); break;
        case 4: check<proto::CSvcMsgCreateStringTable>(bytes); break;
        case 5: check<proto::CSvcMsgUpdateStringTable>(bytes); break;
        case 6: check<proto::CSvcMsgServerInfo>(bytes); break;
        case 7: check<proto::CNetMsgTick>(bytes); break;
        case 8: check<proto::CSvcMsgVoiceData>(bytes); break;
        case 9: check<proto::CDemoSendTables>(bytes); break;
        case 10: check<proto::CSvcMsgFlattenedSerializer>(bytes); break;
        case 11: check<proto::CDemoClassInfo>(bytes); break;
        case 12: check<proto::CSvcMsgPacketEntities>(bytes); break;
        case 13: check<proto::CSvcMsgGameEventList>(bytes); break;
        default: check<proto::CSvcMsgGameEvent>(bytes); break;
    }
    return 0;
}
