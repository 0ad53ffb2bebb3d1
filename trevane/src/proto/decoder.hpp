#pragma once
// Table-driven decoder of the game's message records (Protocol Buffers wire format,
// proto2 rules).
//
// A record is a plain struct that lists its fields once, in a static table:
//
//     struct CDemoPacket {
//         std::optional<std::vector<std::uint8_t>> data;
//         static constexpr std::string_view record_name = "CDemoPacket";
//         static constexpr auto field_table() {
//             return std::tuple{field<Kind::Bytes, &CDemoPacket::data>(3, "data")};
//         }
//     };
//
// A singular field is a std::optional, a repeated one a std::vector; a nested record
// is any type with its own table. decode<R> walks the tables: there is no per-record
// parse loop. The field name in the table is the one a DecodeError's context shows.
//
// The whole input stays one buffer while nested records and packed runs are read:
// their length only marks where their last field must end, so a value that runs past
// that mark reads on and then fails with "delimited length exceeded", while one that
// runs past the buffer fails where it runs out.
//
// Cost: reading borrows the input; only strings, bytes and list elements are copied
// (BytesView fields are not), and a DecodeError is built only when decoding fails.

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "error.hpp"
#include "limits.hpp"

namespace trevane::proto {

enum class WireType : std::uint8_t {
    Varint = 0,
    SixtyFourBit = 1,
    LengthDelimited = 2,
    StartGroup = 3,
    EndGroup = 4,
    ThirtyTwoBit = 5,
};

// The schema type of a field, which fixes its wire type and its value. Enumerations are
// read as Int32 (same wire rule, same value).
enum class Kind : std::uint8_t {
    Int32,      // std::int32_t, low 32 bits of the varint
    SInt32,     // std::int32_t, zigzag
    UInt32,     // std::uint32_t
    UInt64,     // std::uint64_t
    Fixed64,    // std::uint64_t, 8 bytes little-endian
    Bool,       // bool
    Float,      // float, 4 bytes little-endian
    String,     // std::string, must be valid UTF-8
    Bytes,      // std::vector<std::uint8_t>
    BytesView,  // ByteView: bytes borrowed from the input, not copied
    Message,    // a record type with its own field table
};

// A bytes field borrowed from the decoded input: valid only while the bytes handed to
// decode live. For large fields read once and dropped with the record, where a copy
// would be most of the decoding's cost (a packet's message data). Compares by content.
class ByteView {
public:
    ByteView() = default;
    explicit ByteView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::span<const std::uint8_t> span() const { return bytes_; }
    operator std::span<const std::uint8_t>() const { return bytes_; }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    auto begin() const { return bytes_.begin(); }
    auto end() const { return bytes_.end(); }

    bool operator==(const ByteView& other) const {
        return std::equal(bytes_.begin(), bytes_.end(), other.bytes_.begin(), other.bytes_.end());
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// Nesting a top-level decode may go through (nested records and groups of skipped fields).
inline constexpr int kRecursionLimit = 100;

// One entry of a record's field table: the field's number and context name, with its kind
// and member carried in the type so that tests can walk the same table.
template <Kind K, auto Member>
struct FieldDef {
    static constexpr Kind kind = K;
    static constexpr auto member = Member;
    std::uint32_t number;
    std::string_view name;
};

template <Kind K, auto Member>
constexpr FieldDef<K, Member> field(std::uint32_t number, std::string_view name) {
    return {number, name};
}

// Decodes the whole of `bytes` as record R. On failure nothing of the record is kept.
template <class R>
[[nodiscard]] std::expected<R, DecodeError> decode(std::span<const std::uint8_t> bytes);

// The same, when only the first `supplied` bytes came from the file and the rest are
// zeros standing for bytes it did not hold: a bytes, string or packed value that
// reaches more than kMaxUnsuppliedBytes past them is an internal fault (limits.hpp).
template <class R>
[[nodiscard]] std::expected<R, DecodeError> decode(std::span<const std::uint8_t> bytes,
                                                   std::size_t supplied);

const char* wire_type_name(WireType wire);

namespace detail {

struct Input {
    const std::uint8_t* pos;
    const std::uint8_t* end;
    std::optional<DecodeError> error;  // set by the first failure, which ends the decode

    // Values may reach up to here; past it lie more zeros than the file can stand for.
    const std::uint8_t* value_limit = nullptr;

    std::size_t remaining() const { return static_cast<std::size_t>(end - pos); }
};

// A copied or unpacked value ending at `value_end` must not reach past the limit.
void check_value_limit(const Input& in, const std::uint8_t* value_end);

// Every step returns true on success; on failure it has set Input::error. The failure
// paths are out of line and cold; the steps of a field that succeeds are inline.
bool fail(Input& in, const char* description);
bool fail_wire(Input& in, WireType actual, WireType expected);
bool fail_key(Input& in, std::uint64_t key);
// Adds "record.field" to the failure's context, innermost first.
bool fail_in(Input& in, std::string_view record, std::string_view field);
bool read_varint_slow(Input& in, std::uint64_t& out);
bool skip_field(Input& in, WireType wire, std::uint32_t number, int budget);
bool check_utf8(Input& in, std::span<const std::uint8_t> bytes);

[[gnu::always_inline]] inline bool read_varint(Input& in, std::uint64_t& out) {
    // Most varints in a demo take one to four bytes: keys and small counts one, sizes and
    // timings two, ticks and sample counts three, sample offsets four. Those are read here
    // (with four bytes left, without an end check per byte); longer ones go out of line,
    // which cost some 40 instructions a call when ticks took that path.
    const std::uint8_t* p = in.pos;
    const std::size_t left = in.remaining();
    if (left >= 4) [[likely]] {
        std::uint64_t value = p[0];
        if (value < 0x80) {
            in.pos = p + 1;
            out = value;
            return true;
        }
        value = (value & 0x7Fu) | std::uint64_t{p[1] & 0x7Fu} << 7;
        if (p[1] < 0x80) {
            in.pos = p + 2;
            out = value;
            return true;
        }
        value |= std::uint64_t{p[2] & 0x7Fu} << 14;
        if (p[2] < 0x80) {
            in.pos = p + 3;
            out = value;
            return true;
        }
        value |= std::uint64_t{p[3] & 0x7Fu} << 21;
        if (p[3] < 0x80) {
            in.pos = p + 4;
            out = value;
            return true;
        }
        return read_varint_slow(in, out);
    }
    // Fewer than four bytes left: the end of the input, where a record's last field is
    // (a voice record's tick takes three).
    if (left != 0 && p[0] < 0x80) {
        out = *in.pos++;
        return true;
    }
    if (left >= 2 && p[1] < 0x80) {
        out = (p[0] & 0x7Fu) | std::uint64_t{p[1]} << 7;
        in.pos += 2;
        return true;
    }
    if (left >= 3 && p[2] < 0x80) {
        out = (p[0] & 0x7Fu) | std::uint64_t{p[1] & 0x7Fu} << 7 | std::uint64_t{p[2]} << 14;
        in.pos += 3;
        return true;
    }
    return read_varint_slow(in, out);
}

// A key: field number and wire type, validated.
[[gnu::always_inline]] inline bool read_key(Input& in, std::uint32_t& number, WireType& wire) {
    std::uint64_t key = 0;
    if (!read_varint(in, key)) return false;
    // Wire types 6 and 7, field number 0 and keys beyond 32 bits fail, each with its text.
    if (key > 0xFFFFFFFFu || (key & 7) > 5 || key < 8) [[unlikely]] {
        return fail_key(in, key);
    }
    number = static_cast<std::uint32_t>(key >> 3);
    wire = static_cast<WireType>(key & 7);
    return true;
}

template <class T>
inline bool read_little_endian(Input& in, T& out) {
    if (in.remaining() < sizeof(T)) return fail(in, "buffer underflow");
    T value;
    std::memcpy(&value, in.pos, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
    in.pos += sizeof(T);
    out = value;
    return true;
}

inline bool read_fixed32(Input& in, std::uint32_t& out) {
    return read_little_endian(in, out);
}
inline bool read_fixed64(Input& in, std::uint64_t& out) {
    return read_little_endian(in, out);
}

// Reads a length prefix; `limit` is where the delimited contents end.
[[gnu::always_inline]] inline bool begin_delimited(Input& in, const std::uint8_t*& limit) {
    std::uint64_t length = 0;
    if (!read_varint(in, length)) return false;
    if (length > in.remaining()) return fail(in, "buffer underflow");
    limit = in.pos + length;
    return true;
}

// Checks that the delimited contents ended exactly at `limit`.
inline bool end_delimited(Input& in, const std::uint8_t* limit) {
    if (in.pos != limit) return fail(in, "delimited length exceeded");
    return true;
}

// A string or bytes value: wire type check, length, and the borrowed bytes.
inline bool read_delimited(Input& in, WireType wire, std::span<const std::uint8_t>& out) {
    if (wire != WireType::LengthDelimited) return fail_wire(in, wire, WireType::LengthDelimited);
    const std::uint8_t* limit = nullptr;
    if (!begin_delimited(in, limit)) return false;
    out = {in.pos, limit};
    in.pos = limit;
    return true;
}

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
    using Record = C;
    using Slot = T;
};

template <class S>
struct SlotOf;
template <class V>
struct SlotOf<std::optional<V>> {
    using Value = V;
    static constexpr bool repeated = false;
};
template <class V>
struct SlotOf<std::vector<V>> {
    using Value = V;
    static constexpr bool repeated = true;
};

template <Kind K>
struct KindOf;
template <>
struct KindOf<Kind::Int32> {
    using Value = std::int32_t;
    static constexpr WireType wire = WireType::Varint;
};
template <>
struct KindOf<Kind::SInt32> {
    using Value = std::int32_t;
    static constexpr WireType wire = WireType::Varint;
};
template <>
struct KindOf<Kind::UInt32> {
    using Value = std::uint32_t;
    static constexpr WireType wire = WireType::Varint;
};
template <>
struct KindOf<Kind::UInt64> {
    using Value = std::uint64_t;
    static constexpr WireType wire = WireType::Varint;
};
template <>
struct KindOf<Kind::Fixed64> {
    using Value = std::uint64_t;
    static constexpr WireType wire = WireType::SixtyFourBit;
};
template <>
struct KindOf<Kind::Bool> {
    using Value = bool;
    static constexpr WireType wire = WireType::Varint;
};
template <>
struct KindOf<Kind::Float> {
    using Value = float;
    static constexpr WireType wire = WireType::ThirtyTwoBit;
};
template <>
struct KindOf<Kind::String> {
    using Value = std::string;
    static constexpr WireType wire = WireType::LengthDelimited;
};
template <>
struct KindOf<Kind::Bytes> {
    using Value = std::vector<std::uint8_t>;
    static constexpr WireType wire = WireType::LengthDelimited;
};
template <>
struct KindOf<Kind::BytesView> {
    using Value = ByteView;
    static constexpr WireType wire = WireType::LengthDelimited;
};

template <class R>
concept Record = requires {
    { R::record_name } -> std::convertible_to<std::string_view>;
    R::field_table();
};

// One scalar value of kind K; the wire type has been checked.
template <Kind K, class V>
[[gnu::always_inline]] inline bool read_value(Input& in, V& out) {
    if constexpr (K == Kind::Float) {
        std::uint32_t bits = 0;
        if (!read_fixed32(in, bits)) return false;
        out = std::bit_cast<float>(bits);
    } else if constexpr (K == Kind::Fixed64) {
        if (!read_fixed64(in, out)) return false;
    } else {
        std::uint64_t raw = 0;
        if (!read_varint(in, raw)) return false;
        const auto low = static_cast<std::uint32_t>(raw);
        if constexpr (K == Kind::Int32) {
            out = static_cast<std::int32_t>(low);
        } else if constexpr (K == Kind::SInt32) {
            out = static_cast<std::int32_t>((low >> 1) ^ (0u - (low & 1u)));
        } else if constexpr (K == Kind::UInt32) {
            out = low;
        } else if constexpr (K == Kind::UInt64) {
            out = raw;
        } else {
            static_assert(K == Kind::Bool);
            out = raw != 0;
        }
    }
    return true;
}

// A repeated numeric field: one value in the element's own wire type, or a packed run.
template <Kind K, class V>
bool read_repeated(std::vector<V>& out, Input& in, WireType wire) {
    constexpr WireType element = KindOf<K>::wire;
    if (wire == WireType::LengthDelimited) {
        const std::uint8_t* limit = nullptr;
        if (!begin_delimited(in, limit)) return false;
        check_value_limit(in, limit);  // one value per zero byte otherwise
        while (in.pos < limit) {
            V value{};
            if (!read_value<K>(in, value)) return false;
            out.push_back(value);
        }
        return end_delimited(in, limit);
    }
    if (wire != element) return fail_wire(in, wire, element);
    V value{};
    if (!read_value<K>(in, value)) return false;
    out.push_back(value);
    return true;
}

template <class R>
struct Table {
    static constexpr auto defs = R::field_table();
    static constexpr std::size_t count = std::tuple_size_v<decltype(defs)>;
    static_assert(count > 0 && count < 255, "a field table holds 1 to 254 fields");

    // Checked at compile time; a table with a bad or repeated number does not compile.
    static constexpr bool valid = [] {
        std::array<std::uint32_t, count> numbers{};
        std::size_t i = 0;
        std::apply([&](const auto&... def) { ((numbers[i++] = def.number), ...); }, defs);
        for (std::size_t k = 0; k < count; ++k) {
            if (numbers[k] == 0 || numbers[k] > 536870911) throw "field number out of range";
            for (std::size_t j = 0; j < k; ++j) {
                if (numbers[j] == numbers[k]) throw "field number declared twice";
            }
        }
        return true;
    }();
    static_assert(valid);
};

template <class R>
bool merge_record(void* record, Input& in, const std::uint8_t* limit, int budget);

// A record made by default-initialisation: records have no constructor of their own, so
// R() and R{} zero-fill the whole object before constructing its members (a microcoded
// fill of 100 bytes and more per decoded record, a sizeable share of a small record's
// decoding). Moving this into place leaves out the fill: for a nested record that costs
// less than emplacing a value-initialised one (measured on voice records), while a
// top-level record is decoded in place in the result (decode).
template <class R>
struct Fresh : R {
    Fresh() {}  // NOLINT: user-provided on purpose, so that R is default-initialised
};

// Moves a fresh record into its place. The payloads of its disengaged optionals are never
// read, but GCC 12 cannot see that through the inlined moves and warns that they may be
// uninitialised; the warning is silenced here alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <class R>
[[gnu::always_inline]] inline R& emplace_fresh(std::optional<R>& slot) {
    return slot.emplace(Fresh<R>{});
}
template <class R>
[[gnu::always_inline]] inline R& emplace_fresh(std::vector<R>& list) {
    return list.emplace_back(Fresh<R>{});
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

template <class V>
bool merge_nested(void* record, Input& in, WireType wire, int budget) {
    if (wire != WireType::LengthDelimited) return fail_wire(in, wire, WireType::LengthDelimited);
    if (budget == 0) return fail(in, "recursion limit reached");
    const std::uint8_t* limit = nullptr;
    if (!begin_delimited(in, limit)) return false;
    if (!merge_record<V>(record, in, limit, budget - 1)) return false;
    return end_delimited(in, limit);
}

template <Kind K, auto M>
[[gnu::always_inline]] inline bool read_field(void* record, Input& in, WireType wire,
                                              [[maybe_unused]] int budget) {
    using Member = MemberOf<decltype(M)>;
    using Slot = SlotOf<typename Member::Slot>;
    using V = typename Slot::Value;
    auto& slot = static_cast<typename Member::Record*>(record)->*M;

    if constexpr (K == Kind::Message) {
        static_assert(Record<V>, "a Message field holds a record type");
        V* target;
        if constexpr (Slot::repeated) {
            target = &emplace_fresh(slot);
        } else {
            // A second occurrence merges into the record of the first.
            target = slot ? &*slot : &emplace_fresh(slot);
        }
        return merge_nested<V>(target, in, wire, budget);
    } else {
        static_assert(std::is_same_v<V, typename KindOf<K>::Value>,
                      "member type does not match the field's kind");
        if constexpr (K == Kind::BytesView) {
            std::span<const std::uint8_t> bytes;
            if (!read_delimited(in, wire, bytes)) return false;
            if constexpr (Slot::repeated) {
                slot.emplace_back(bytes);
            } else {
                slot = ByteView(bytes);  // a later occurrence replaces, as for Bytes
            }
            return true;
        } else if constexpr (K == Kind::String || K == Kind::Bytes) {
            std::span<const std::uint8_t> bytes;
            if (!read_delimited(in, wire, bytes)) return false;
            check_value_limit(in, bytes.data() + bytes.size());
            if constexpr (K == Kind::String) {
                if (!check_utf8(in, bytes)) return false;
                const auto* text = reinterpret_cast<const char*>(bytes.data());
                if constexpr (Slot::repeated) {
                    slot.emplace_back(text, bytes.size());
                } else if (slot) {
                    slot->assign(text, bytes.size());
                } else {
                    slot.emplace(text, bytes.size());
                }
            } else {
                if constexpr (Slot::repeated) {
                    slot.emplace_back(bytes.begin(), bytes.end());
                } else if (slot) {
                    slot->assign(bytes.begin(), bytes.end());
                } else {
                    slot.emplace(bytes.begin(), bytes.end());
                }
            }
            return true;
        } else if constexpr (Slot::repeated) {
            return read_repeated<K>(slot, in, wire);
        } else {
            constexpr WireType expected = KindOf<K>::wire;
            if (wire != expected) return fail_wire(in, wire, expected);
            V value{};
            if (!read_value<K>(in, value)) return false;
            slot = value;
            return true;
        }
    }
}

// Field I of R's table: 1 when read, 0 when it failed (its name added to the context).
template <class R, std::size_t I>
[[gnu::always_inline]] inline int read_table_field(void* record, Input& in, WireType wire,
                                                   int budget) {
    constexpr auto& def = std::get<I>(Table<R>::defs);
    using D = std::remove_cvref_t<decltype(def)>;
    if (read_field<D::kind, D::member>(record, in, wire, budget)) return 1;
    return fail_in(in, R::record_name, def.name) ? 1 : 0;
}

// The field of R with this number: 1 read, 0 failed, -1 not a field of R. The table is
// known at compile time, so this is a chain of comparisons with constants, each field's
// reader inlined behind its own: no call through a pointer per field, which took half the
// time of a small record's decoding.
template <class R, std::size_t... I>
[[gnu::always_inline]] inline int read_known_field(std::uint32_t number, void* record, Input& in,
                                                   WireType wire, int budget,
                                                   std::index_sequence<I...>) {
    int outcome = -1;
    (void)((number == std::get<I>(Table<R>::defs).number &&
            ((outcome = read_table_field<R, I>(record, in, wire, budget)), true)) ||
           ...);
    return outcome;
}

// The one-byte key of field I of R in the wire type its kind is written in (a repeated
// numeric field: one unpacked element); 0 when the key takes more than one byte.
template <class R, std::size_t I>
constexpr std::uint8_t natural_key() {
    constexpr auto& def = std::get<I>(Table<R>::defs);
    using D = std::remove_cvref_t<decltype(def)>;
    constexpr WireType wire = [] {
        if constexpr (D::kind == Kind::Message) {
            return WireType::LengthDelimited;
        } else {
            return KindOf<D::kind>::wire;
        }
    }();
    return def.number < 16 ? static_cast<std::uint8_t>(def.number << 3 | static_cast<unsigned>(wire))
                           : 0;
}

// The field of R whose natural one-byte key this is, read with its wire type known: the
// key needs no validation and the field no wire-type check (a third of the cost of a
// small field). 1 read, 0 failed, -1 not such a key (the key is left unread).
template <class R, std::size_t... I>
[[gnu::always_inline]] inline int read_natural_field(std::uint8_t key, void* record, Input& in,
                                                     int budget, std::index_sequence<I...>) {
    int outcome = -1;
    (void)((natural_key<R, I>() != 0 && key == natural_key<R, I>() &&
            (++in.pos,
             (outcome = read_table_field<R, I>(record, in,
                                               static_cast<WireType>(natural_key<R, I>() & 7),
                                               budget)),
             true)) ||
           ...);
    return outcome;
}

template <class R>
bool merge_record(void* record, Input& in, const std::uint8_t* limit, int budget) {
    while (in.pos < limit) {
        // in.pos < limit <= in.end: the key's first byte is there.
        if (in.pos[0] < 0x80) {
            const int outcome = read_natural_field<R>(in.pos[0], record, in, budget,
                                                      std::make_index_sequence<Table<R>::count>{});
            if (outcome > 0) continue;
            if (outcome == 0) return false;
        }
        std::uint32_t number = 0;
        WireType wire = WireType::Varint;
        if (!read_key(in, number, wire)) return false;
        const int outcome = read_known_field<R>(number, record, in, wire, budget,
                                                std::make_index_sequence<Table<R>::count>{});
        if (outcome == 0) return false;
        if (outcome < 0 && !skip_field(in, wire, number, budget)) return false;
    }
    return true;
}

}  // namespace detail

// GCC 12 warns on the payloads of disengaged optionals of the record as it inlines the
// reads of present fields; they are never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <class R>
std::expected<R, DecodeError> decode(std::span<const std::uint8_t> bytes) {
    return decode<R>(bytes, bytes.size());
}

template <class R>
std::expected<R, DecodeError> decode(std::span<const std::uint8_t> bytes, std::size_t supplied) {
    static_assert(detail::Record<R>);
    detail::Input in{bytes.data(), bytes.data() + bytes.size(), std::nullopt};
    const std::size_t unsupplied = bytes.size() - std::min(supplied, bytes.size());
    in.value_limit = in.end - (unsupplied - std::min<std::size_t>(unsupplied, kMaxUnsuppliedBytes));
    // Decoded in place in the result, which is returned without a copy: its value-
    // initialisation zero-fills the record, which costs less than moving a fresh record
    // (detail::Fresh) out into the result did (some 30 instructions per small record).
    std::expected<R, DecodeError> result;
    if (!detail::merge_record<R>(&*result, in, in.end, kRecursionLimit)) {
        result = std::unexpected(std::move(*in.error));
    }
    return result;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace trevane::proto
