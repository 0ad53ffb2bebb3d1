// The packet message loop: a packet's data is a bit stream of network messages,
// each a ubitvar kind, a varint size and that many payload bytes.

#include <algorithm>
#include <array>

#include "fault.hpp"
#include "limits.hpp"
#include "parser/parser.hpp"
#include "stream/reader/slice.hpp"

namespace trevane {

namespace {

template <std::size_t N>
struct KindTable {
    std::uint32_t first;
    std::array<bool, N> valid;
    constexpr bool has(std::uint32_t kind) const {
        return kind >= first && kind - first < N && valid[kind - first];
    }
};

struct Range {
    std::uint32_t from, to;
};

template <std::size_t N, std::size_t R>
constexpr KindTable<N> make_table(std::uint32_t first, const Range (&ranges)[R]) {
    KindTable<N> t{first, {}};
    for (const auto& r : ranges) {
        for (std::uint32_t k = r.from; k <= r.to; ++k) t.valid[k - first] = true;
    }
    return t;
}

constexpr Range kGameUserRanges[] = {{301, 310}, {312, 336}, {339, 341}, {345, 359},
                                     {361, 376}, {379, 381}, {383, 383}, {385, 389}};
constexpr auto kGameUserKinds = make_table<89>(301, kGameUserRanges);

constexpr Range kUserRanges[] = {{101, 101}, {104, 107}, {110, 111}, {113, 122}, {124, 125},
                                 {128, 128}, {130, 132}, {134, 135}, {142, 146}, {148, 151},
                                 {153, 168}, {200, 200}};
constexpr auto kUserKinds = make_table<100>(101, kUserRanges);

// Net messages are the kinds below 16 whose bit is set here.
constexpr std::uint32_t kNetKindMask = 0xBBFB;

enum class Family { GameUser, Message450, Svc, User, GameEvent, Net, Other };

constexpr bool is_svc(std::uint32_t kind) {
    return (kind >= 40 && kind <= 63) || (kind >= 70 && kind <= 77 && kind != 73);
}

// The families are tested in this order; the first match takes the message.
constexpr Family family_of(std::uint32_t kind) {
    if (kGameUserKinds.has(kind)) return Family::GameUser;
    if (kind >= 450 && kind <= 453) return Family::Message450;
    if (is_svc(kind)) return Family::Svc;
    if (kUserKinds.has(kind)) return Family::User;
    if (kind >= 200 && kind <= 214) return Family::GameEvent;
    if (kind < 16 && ((kNetKindMask >> kind) & 1) != 0) return Family::Net;
    return Family::Other;
}

// The family of every kind below kKindTable, looked up in one load; the rest are Other.
constexpr std::uint32_t kKindTable = 512;
constexpr std::array<Family, kKindTable> kFamilies = [] {
    std::array<Family, kKindTable> t{};
    for (std::uint32_t k = 0; k < kKindTable; ++k) t[k] = family_of(k);
    return t;
}();
static_assert(family_of(kKindTable) == Family::Other && family_of(0xFFFFFFFF) == Family::Other);

static_assert(family_of(200) == Family::User);
static_assert(family_of(47) == Family::Svc);
static_assert(family_of(73) == Family::Other);
static_assert(family_of(311) == Family::Other);
static_assert(family_of(4) == Family::Net && family_of(2) == Family::Other);

}  // namespace

std::optional<UserMessageKind> user_message_kind_try_from(std::uint32_t kind) {
    if (!kUserKinds.has(kind)) return std::nullopt;
    return static_cast<UserMessageKind>(kind);
}

std::optional<GameUserMessageKind> game_user_message_kind_try_from(std::uint32_t kind) {
    if (!kGameUserKinds.has(kind)) return std::nullopt;
    return static_cast<GameUserMessageKind>(kind);
}

// One message to its family's handling and callbacks. Each case returns its own result:
// a Result declared up front and assigned is zero-filled first, 120 bytes per message.
Parser::Result Parser::dispatch_message(std::uint8_t family, std::uint32_t kind,
                                        std::span<const std::uint8_t> payload) {
    switch (static_cast<Family>(family)) {
        case Family::GameUser:
            return notify(Interest::GameUserMessage, [&](Observer& o) {
                return o.on_game_user_message(*context_, static_cast<GameUserMessageKind>(kind),
                                              payload);
            });
        case Family::Message450:
            return notify(Interest::Message450, [&](Observer& o) {
                return o.on_message_450_453(*context_, kind, payload);
            });
        case Family::Svc:
            return handle_svc_message(kind, payload);
        case Family::User:
            return notify(Interest::UserMessage, [&](Observer& o) {
                return o.on_user_message(*context_, static_cast<UserMessageKind>(kind), payload);
            });
        case Family::GameEvent:
            return handle_game_event_message(kind, payload);
        case Family::Net:
            return handle_net_message(kind, payload);
        case Family::Other:
            break;
    }
    return {};
}

// Whether anything reads a payload of this kind: the parser's own handling or an
// observer's callback. A payload nobody reads is skipped without a copy.
bool Parser::message_wanted(std::uint32_t kind) const {
    switch (family_of(kind)) {
        case Family::GameUser: return wants(Interest::GameUserMessage);
        case Family::Message450: return wants(Interest::Message450);
        case Family::Svc:
            return (wants(Interest::SvcMessage) && wants_svc_kind(kind)) || kind == 40 ||
                   kind == 44 ||
                   (kind == 45 && (wants(Interest::AllStringTables) || wants(Interest::Entities))) ||
                   (kind == 55 && wants(Interest::Entities));
        case Family::User: return wants(Interest::UserMessage);
        case Family::GameEvent: return wants(Interest::GameEvent);
        case Family::Net: return kind == 4 || wants(Interest::NetMessage);
        case Family::Other: return false;
    }
    return false;
}

// The masks are fixed once the run starts, so whether a kind is wanted is one load per
// message (kinds from kKindTable on are all of the Other family, never wanted).
void Parser::prepare_message_loop() {
    static_assert(kKindTable == kWantedKinds);
    for (std::uint32_t kind = 0; kind < kKindTable; ++kind) wanted_kinds_[kind] = message_wanted(kind);
}

Parser::Result Parser::process_packet_messages(std::span<const std::uint8_t> data,
                                               std::size_t supplied) {
    BitReader reader(data);
    // The unread bits lie wholly in the zeros past the file's end once no more of them
    // remain than those zeros hold.
    const std::uint64_t unsupplied_bits = 8 * std::uint64_t{data.size() - std::min(supplied, data.size())};
    while (reader.has_byte_left()) {
        if (reader.bits_left() <= unsupplied_bits) return zero_messages(reader.bits_left());
        const std::uint32_t kind = reader.read_ubitvar();
        const std::uint32_t size = reader.read_varint32();
        if (kind >= kKindTable || !wanted_kinds_[kind]) {
            (void)reader.skip_bytes(size);
            continue;
        }
        const Family family = kFamilies[kind];

        const std::uint64_t payload_bits = 8 * std::uint64_t{size};
        std::span<const std::uint8_t> payload;
        if (unsupplied_bits == 0 && reader.bits_left() >= payload_bits) {
            // The usual case, all of the data from the file: none of the payload is zeros.
            (void)reader.read_bytes_with(size,
                                         [&](std::size_t n) { return message_buffer_.prepare(n); });
            payload = message_buffer_.view();
        } else if (reader.bits_left() < payload_bits) {
            // Fewer bytes left than claimed: the payload is that many zeros and the
            // reader stays where it was.
            payload = zero_payload_.view(size);
        } else {
            // Of the payload's bits, those past the file's end are zeros.
            const std::uint64_t after_bits = reader.bits_left() - payload_bits;
            const std::uint64_t zero_bits =
                std::min(payload_bits, unsupplied_bits - std::min(unsupplied_bits, after_bits));
            if (zero_bits == payload_bits) {
                // All of it lies past the file's end: zeros, with no copy.
                (void)reader.skip_bytes(size);
                payload = zero_payload_.view(size);
            } else if (zero_bits / 8 > kMaxUnsuppliedBytes) {
                internal_fault("a network message runs far past the end of the data the file holds");
            } else {
                (void)reader.read_bytes_with(size,
                                             [&](std::size_t n) { return message_buffer_.prepare(n); });
                payload = message_buffer_.view();
            }
        }

        if (auto r = dispatch_message(static_cast<std::uint8_t>(family), kind, payload); !r) {
            return r;
        }
    }
    return {};
}

// The rest of a packet's data is zeros the file did not hold: every message there is
// kind 0 with size 0 and takes 14 bits (the last one whatever is left of at least 8), a
// net message that only its observers hear about. They are counted, not read.
Parser::Result Parser::zero_messages(std::uint64_t bits_left) {
    if (!wants(Interest::NetMessage) || bits_left < 8) return {};
    const std::uint64_t count = (bits_left - 8) / 14 + 1;
    if (bits_left > 8 * kMaxUnsuppliedBytes) {
        internal_fault("network messages run far past the end of the data the file holds");
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        if (auto r = handle_net_message(0, {}); !r) return r;
    }
    return {};
}

}  // namespace trevane
