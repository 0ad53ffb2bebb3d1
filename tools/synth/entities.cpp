/*
 * Generates a synthetic entity world from a flattened-serializer message and writes it as
 * entity-stream bits together with the values a reader must decode from them. build_layouts turns
 * each serializer into a class layout: leaf field paths in path order, each with a codec and a hot
 * or cold mark. The constructor then draws a baseline per class; full() spawns the population on
 * its first call and writes every live entity, and tick() plans per-entity updates, leaves,
 * creations and deletions. Values are kept as raw 32-bit words that changed() alters,
 * write_value() encodes and expected() decodes, so the bytes and the expectation come from one
 * source, which live() reports.
 */
#include "synth/entities.hpp"

#include <algorithm>
#include <bit>
#include <set>
#include <stdexcept>

#include "entity/field/path.hpp"
#include "proto/records.hpp"
#include "support/entity_writer.hpp"
#include "support/field_value_writer.hpp"

namespace plova::synth {

using testing::BitWriter;
using trevane::FieldValue;

namespace {

// Entity slots: the game rules, ten controllers, ten pawns, then the churning rest
// (weapons, props, plain entities) in a range of free and used slots.
constexpr std::int32_t kRulesIndex = 1;
// Controllers take 2..11 and pawns 12..21, so kFirstController + kPlayers equals kFirstPawn and
// kFirstPawn + kPlayers equals kFirstChurn.
constexpr std::int32_t kFirstController = 2;
constexpr std::int32_t kFirstPawn = 12;
constexpr std::int32_t kPlayers = 10;
constexpr std::int32_t kFirstChurn = 22;
// Churn indices are kFirstChurn plus a draw below kChurnEnd - kFirstChurn, so kChurnEnd itself is
// never used.
constexpr std::int32_t kChurnEnd = 520;
// Number of churn entities full() creates besides the rules entity and the 20 players; tick()
// tries creations more often while the churn count is below it.
constexpr std::size_t kChurnTarget = 280;

// How many elements of an array the leaves cover.
constexpr std::int32_t kFixedElements = 3;
// A variable-length array always gets this length in its structural leaf and exactly this many
// element leaves.
constexpr std::uint32_t kVariableElements = 2;

// Fields that recordings update tick after tick.
const std::set<std::string, std::less<>> kHotNames = {
    "m_vecX",
    "m_cellX",
    "m_cellY",
    "m_vecVelocity",
    "m_flSimulationTime",
    "m_flAnimTime",
    "m_iHealth",
    "m_fFlags",
    "m_angEyeAngles",
    "m_angRotation",
    "m_aimPunchAngle",
    "m_vecViewOffset",
    "m_flWaterLevel",
    "m_iClip1",
    "m_pReserveAmmo",
    "m_iAmmo",
    "m_flFlashDuration",
    "m_ArmorValue",
    "m_iAccount",
    "m_iPawnHealth",
    "m_iScore",
    "m_flDuckAmount",
    "m_iState",
    "m_nNextPrimaryAttackTick",
    "m_thirdPersonHeading",
    "m_bGameRulesSet",
    "m_nTotalPausedTicks",
    "m_iKills",
    "m_vCapsuleCenter1",
    "m_vCapsuleCenter2",
    "m_vDecalPosition",
};

// Also the weapons' offsets (m_v...Offset).
bool is_hot(std::string_view name) {
    // Hot leaves are the ones pick() takes with its hot percentage; the match is by field name,
    // not by path, so a name is hot in every class and at every nesting depth.
    return kHotNames.contains(name) || (name.starts_with("m_v") && name.ends_with("Offset"));
}

// ---- the serializer rules, as far as the layouts need them -----------------------------

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    // Only spaces and tabs are trimmed; any other whitespace stays in the type text.
    return s;
}

// Three named array sizes map to fixed counts; otherwise only 1 to 9 plain decimal digits parse,
// which keeps the result below the int32 limit. Anything else, such as an empty or unknown
// symbolic size, gives 0, and a count of 0 leaves the field a single Simple leaf instead of a
// Fixed array.
std::int32_t parse_count(std::string_view s) {
    if (s == "MAX_ITEM_STOCKS") return 8;
    if (s == "MAX_ABILITY_DRAFT_ABILITIES") return 48;
    if (s == "DOTA_ABILITY_DRAFT_HEROES_PER_GAME") return 10;
    if (s.empty() || s.size() > 9) return 0;
    std::int32_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Parsed type text: the base name, the base of a generic argument, an array count (0 when absent
// or unparsed) and whether the field is a pointer.
struct TypeText {
    std::string base;
    std::string generic_base;  // empty without a generic argument
    std::int32_t count = 0;
    bool pointer = false;
};

// The base ends at the first '[' or '<' and is trimmed; the generic argument runs to the last '>',
// so nesting parses recursively and only the inner base is kept. Example: "CNetworkUtlVectorBase<
// CHandle< CBaseEntity > >" gives base CNetworkUtlVectorBase and generic_base CHandle;
// "float32[3]" gives float32 with count 3. A trailing '*' or one of the five component names marks
// a pointer; a bare "char" becomes uint8 while "char[N]" stays char.
TypeText parse_type(std::string_view text) {
    TypeText t;
    std::size_t base_end = text.size();
    if (text.ends_with('*')) {
        t.pointer = true;
        base_end = text.size() - 1;
    } else if (text == "CBodyComponent" || text == "CLightComponent" ||
               text == "CPhysicsComponent" || text == "CRenderComponent" ||
               text == "CPlayerLocalData") {
        t.pointer = true;
    }
    if (const auto open = text.find('['); open != std::string_view::npos) {
        base_end = open;
        const auto close = text.find(']');
        if (close == std::string_view::npos || close < open)
            throw std::invalid_argument("type without ]");
        t.count = parse_count(text.substr(open + 1, close - open - 1));
    }
    if (const auto lt = text.find('<'); lt != std::string_view::npos) {
        base_end = lt;
        const auto gt = text.rfind('>');
        if (gt == std::string_view::npos || gt < lt) throw std::invalid_argument("type without >");
        t.generic_base = parse_type(trim(text.substr(lt + 1, gt - lt - 1))).base;
    }
    t.base = std::string(trim(text.substr(0, base_end)));
    if (t.base == "char" && t.count == 0) t.base = "uint8";
    return t;
}

// Encoders the layouts tell apart; an encoder name other than the seven recognised maps to None.
enum class Encoder { None, Coord, Simtime, Runetime, Normal, Fixed64, PitchYaw, Precise };

// A field's encoding inputs: flag bits, bit count and range from the record (0 when absent), plus
// the encoder chosen by name.
struct Encoding {
    std::uint32_t flags = 0;
    std::uint32_t bits = 0;
    float low = 0.0f;
    float high = 0.0f;
    Encoder encoder = Encoder::None;
};

// How a field becomes leaves: one value, up to kFixedElements elements, a length plus
// kVariableElements elements, a nested class under an extra 0 component, or a presence value
// followed by the class's fields.
enum class Model { Simple, Fixed, Variable, Nested, Pointer };

}  // namespace

// ---- layouts ---------------------------------------------------------------------------

namespace {

// nested indexes an earlier serializer in serializer_fields and classes_, or is -1.
struct FieldInfo {
    std::string name;
    Model model = Model::Simple;
    std::int32_t count = 0;
    std::int32_t nested = -1;  // serializer number
};

}  // namespace

// Serializers are read in order and fields built on first use: a listed field index is either one
// already built, then shared with earlier serializers, or exactly the next one, else this throws.
// Nested references resolve by name only to serializers already read, so a name that appears later
// leaves the field non-nested. Serializer i becomes classes_[i], and afterwards every class is
// expanded into its leaves.
void EntityModel::build_layouts(std::span<const std::uint8_t> flattened) {
    const auto message =
        trevane::proto::decode<trevane::proto::CSvcMsgFlattenedSerializer>(flattened);
    if (!message) throw std::invalid_argument("EntityModel: the serializers do not decode");
    const auto& symbols = message->symbols;
    // An absent symbol index yields an empty string; an index past the symbol table throws from
    // at().
    const auto sym = [&](const std::optional<std::int32_t>& i) -> std::string {
        if (!i) return {};
        return symbols.at(static_cast<std::size_t>(*i));
    };

    // A quantized float without flag bits, or a plain one; anything else is skipped.
    const auto quantized = [](const Encoding& e) {
        Codec c;
        if (e.bits == 0 || e.bits >= 32) {
            c.enc = Enc::F32;
        } else if (e.flags == 0) {
            c.enc = Enc::Quant;
            c.bits = static_cast<std::uint8_t>(e.bits);
            c.low = e.low;
            c.high = e.high;
        }
        return c;
    };
    // coord and simtime ignore the bit count; runetime is a plain float only at 32 bits; any other
    // encoder goes by the bit count, 32 bits plain and everything else through quantized().
    const auto floating = [&](const Encoding& e) {
        Codec c;
        switch (e.encoder) {
            case Encoder::Coord:
                c.enc = Enc::Coord;
                return c;
            case Encoder::Simtime:
                c.enc = Enc::Simtime;
                return c;
            case Encoder::Runetime:
                if (e.bits == 32) c.enc = Enc::F32;
                return c;
            default:
                break;
        }
        if (e.bits == 32) {
            c.enc = Enc::F32;
            return c;
        }
        return quantized(e);
    };
    // Maps a base type name to a codec; a name not listed here falls to U32, and the three
    // component types are single booleans.
    const auto codec_of = [&](const std::string& base, const Encoding& e) {
        Codec c;
        if (base == "bool" || base == "CBodyComponent" || base == "CRenderComponent" ||
            base == "CPhysicsComponent") {
            c.enc = Enc::Bool;
        } else if (base == "char" || base == "CUtlString" || base == "CGlobalSymbol" ||
                   base == "CUtlSymbolLarge") {
            c.enc = Enc::Str;
        } else if (base == "CUtlBinaryBlock") {
            c.enc = Enc::Skip;
        } else if (base == "int8") {
            c.enc = Enc::S8;
        } else if (base == "int16") {
            c.enc = Enc::S16;
        } else if (base == "int32") {
            c.enc = Enc::S32;
        } else if (base == "uint8" || base == "BloodType") {
            c.enc = Enc::U8;
        } else if (base == "uint16") {
            c.enc = Enc::U16;
        } else if (base == "Vector" || base == "VectorWS" || base == "Vector2D" ||
                   base == "Vector4D" || base == "Quaternion") {
            // Vector2D has 2 components, Vector4D and Quaternion 4, the rest 3; all components
            // share one float codec.
            c.dims = base == "Vector2D" ? 2 : base == "Vector4D" || base == "Quaternion" ? 4 : 3;
            const Codec part = floating(e);
            // A 3-component vector with the normal encoder, or one whose component codec is Skip,
            // yields a default Codec instead of a vector.
            if ((c.dims == 3 && e.encoder == Encoder::Normal) || part.enc == Enc::Skip)
                return Codec{};
            c.enc = Enc::Vec;
            c.component = part.enc;
            c.bits = part.bits;
            c.low = part.low;
            c.high = part.high;
        } else if (base == "uint64" || base == "ResourceId_t" || base == "CStrongHandle" ||
                   base == "HeroFacetKey_t") {
            // 64-bit types are U64 varints unless the encoder is fixed64, which writes 64 raw
            // bits.
            c.enc = e.encoder == Encoder::Fixed64 ? Enc::Fixed64 : Enc::U64;
        } else if (base == "float32" || base == "GameTime_t") {
            c = floating(e);
        } else if (base == "CNetworkedQuantizedFloat") {
            c = quantized(e);
        } else if (base == "QAngle") {
            // The QAngle form follows the encoder first and then the bit count: 32 gives plain
            // floats, 0 coord components, 1..31 fixed-width turns. A pitch-yaw encoder with bits
            // outside 1..31 leaves enc at its default. c.bits is set in every QAngle case because
            // write_value() and expected() read it for the bit forms.
            if (e.encoder == Encoder::PitchYaw) {
                if (e.bits >= 1 && e.bits <= 31) c.enc = Enc::QAnglePitchYaw;
            } else if (e.encoder == Encoder::Precise) {
                c.enc = Enc::QAnglePrecise;
            } else if (e.bits == 32) {
                c.enc = Enc::QAnglePlain;
            } else if (e.bits == 0) {
                c.enc = Enc::QAngleCoord;
            } else if (e.bits <= 31) {
                c.enc = Enc::QAngleBits;
            }
            c.bits = static_cast<std::uint8_t>(e.bits);
        } else {
            c.enc = Enc::U32;
        }
        return c;
    };

    // own is the codec of the field itself, for structural fields its length or presence value;
    // element is the codec of a variable array's elements.
    struct Built {
        FieldInfo info;
        Codec own;
        Codec element;
    };
    std::vector<Built> fields;
    // serializer_fields[i] lists serializer i's fields in order; a field's position in that list
    // becomes its path component.
    std::vector<std::vector<std::uint32_t>> serializer_fields;  // indices into `fields`
    std::map<std::string, std::int32_t, std::less<>> by_name;
    for (const auto& s : message->serializers) {
        const std::string name = sym(s.serializer_name_sym);
        std::vector<std::uint32_t> list;
        for (const std::int32_t i : s.fields_index) {
            const auto index = static_cast<std::size_t>(i);
            if (index < fields.size()) {
                list.push_back(static_cast<std::uint32_t>(index));
                continue;
            }
            if (index != fields.size()) throw std::invalid_argument("field listed out of order");
            const auto& record = message->fields.at(index);
            Built f;
            f.info.name = sym(record.var_name_sym);
            const TypeText type = parse_type(sym(record.var_type_sym));
            Encoding e{.flags = static_cast<std::uint32_t>(record.encode_flags.value_or(0)),
                       .bits = static_cast<std::uint32_t>(record.bit_count.value_or(0)),
                       .low = record.low_value.value_or(0.0f),
                       .high = record.high_value.value_or(0.0f)};
            // These two names are forced to simtime whatever the record says, and m_flRuneTime to
            // runetime.
            if (f.info.name == "m_flSimulationTime" || f.info.name == "m_flAnimTime") {
                e.encoder = Encoder::Simtime;
            } else if (f.info.name == "m_flRuneTime") {
                e.encoder = Encoder::Runetime;
            } else {
                const std::string text = sym(record.var_encoder_sym);
                e.encoder = text == "coord"              ? Encoder::Coord
                            : text == "simtime"          ? Encoder::Simtime
                            : text == "runetime"         ? Encoder::Runetime
                            : text == "normal"           ? Encoder::Normal
                            : text == "fixed64"          ? Encoder::Fixed64
                            : text == "qangle_pitch_yaw" ? Encoder::PitchYaw
                            : text == "qangle_precise"   ? Encoder::Precise
                                                         : Encoder::None;
            }
            // A pointer to a nested class gets a Bool presence value, an embedded one a U32; both
            // become structural leaves holding 1.
            const auto nested = by_name.find(sym(record.field_serializer_name_sym));
            if (nested != by_name.end()) {
                f.info.nested = nested->second;
                f.info.model = type.pointer ? Model::Pointer : Model::Nested;
                f.own.enc = type.pointer ? Enc::Bool : Enc::U32;
            } else if (type.base == "CUtlVector" || type.base == "CNetworkUtlVectorBase" ||
                       type.base == "CUtlVectorEmbeddedNetworkVar") {
                // The three vector containers store their length as U32, and their elements take
                // the codec of the generic argument's base.
                f.info.model = Model::Variable;
                f.own.enc = Enc::U32;
                f.element = codec_of(type.generic_base, e);
            } else {
                f.own = codec_of(type.base, e);
                f.info.count = type.count;
                // A char array is a single string leaf, so only non-char arrays with a count of at
                // least 1 become Fixed.
                f.info.model =
                    type.count >= 1 && type.base != "char" ? Model::Fixed : Model::Simple;
            }
            // Every field of the CCSGameModeRules serializer, and any field named
            // m_pGameModeRules, is written as a polymorphic pointer; the model chosen above is
            // kept.
            if (name == "CCSGameModeRules" || f.info.name == "m_pGameModeRules") {
                f.own = Codec{.enc = Enc::PolyPtr};
            }
            fields.push_back(std::move(f));
            list.push_back(static_cast<std::uint32_t>(index));
        }
        // Registered after its own fields, so a serializer cannot name itself as nested; a
        // repeated name sends later references to the latest serializer.
        by_name.insert_or_assign(name, static_cast<std::int32_t>(serializer_fields.size()));
        serializer_fields.push_back(std::move(list));
        classes_.push_back({name, {}, {}, {}, {}});
    }

    // Every class flattened into its leaves, depth first: path order.
    const auto expand = [&](auto& self, std::vector<Leaf>& out, std::int32_t serializer,
                            const testing::PathComponents& prefix) -> void {
        const auto& list = serializer_fields[static_cast<std::size_t>(serializer)];
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (prefix.size() >= 7) return;
            const Built& f = fields[list[i]];
            testing::PathComponents p = prefix;
            p.push_back(static_cast<std::int16_t>(i));
            const auto add = [&](testing::PathComponents path, const Codec& c, bool structural,
                                 std::uint32_t fixed) {
                // Skip codecs are dropped here, so no Skip leaf reaches initial(), changed() or
                // write_value().
                if (c.enc == Enc::Skip || path.size() > 7) return;
                // Hotness follows the innermost field's own name, so a nested leaf is hot when its
                // own field name is.
                Leaf leaf{std::move(path), c, structural, !structural && is_hot(f.info.name)};
                leaf.fixed = fixed;
                out.push_back(std::move(leaf));
            };
            switch (f.info.model) {
                case Model::Simple:
                    add(p, f.own, false, 0);
                    break;
                case Model::Fixed:
                    for (std::int32_t e = 0; e < std::min(f.info.count, kFixedElements); ++e) {
                        testing::PathComponents q = p;
                        q.push_back(static_cast<std::int16_t>(e));
                        add(std::move(q), f.own, false, 0);
                    }
                    break;
                case Model::Variable:
                    add(p, f.own, true, kVariableElements);
                    for (std::uint32_t e = 0; e < kVariableElements; ++e) {
                        testing::PathComponents q = p;
                        q.push_back(static_cast<std::int16_t>(e));
                        add(std::move(q), f.element, false, 0);
                    }
                    break;
                case Model::Nested: {
                    add(p, f.own, true, 1);
                    testing::PathComponents q = p;
                    q.push_back(0);
                    // The extra 0 component is only added when it leaves room for the nested
                    // class's fields.
                    if (q.size() < 7) self(self, out, f.info.nested, q);
                    break;
                }
                case Model::Pointer:
                    add(p, f.own, true, 1);
                    // No length check is needed: the recursive loop returns at once when p already
                    // has 7 components.
                    self(self, out, f.info.nested, p);
                    break;
            }
        }
    };
    for (std::size_t c = 0; c < classes_.size(); ++c) {
        ClassLayout& layout = classes_[c];
        expand(expand, layout.leaves, static_cast<std::int32_t>(c), {});
        // Leaf indices are split into hot and others; structural leaves join neither, so pick()
        // never changes a length or presence value.
        for (std::uint32_t l = 0; l < layout.leaves.size(); ++l) {
            const Leaf& leaf = layout.leaves[l];
            if (leaf.structural) continue;
            (leaf.hot ? layout.hot : layout.others).push_back(l);
        }
        // A class without fields of its own kind to move moves its first few.
        while (layout.hot.size() < 2 && !layout.others.empty()) {
            layout.hot.push_back(layout.others.front());
            layout.others.erase(layout.others.begin());
        }
        std::sort(layout.hot.begin(), layout.hot.end());
    }
}

// ---- values ----------------------------------------------------------------------------

namespace {

// A mask of the low `bits` bits, e.g. 5 gives 0x1F; 32 and above return all ones, avoiding a shift
// by the full word width.
std::uint32_t low_bits(std::uint32_t bits) {
    return bits >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << bits) - 1;
}

// Reads v as signed or unsigned, adds step in 64 bits and clamps to [lo, hi], so nothing wraps.
// Example: signed 0xFFFFFF9C is -100; with step -40 and lo -128 it clamps to -128 and returns
// 0xFFFFFF80.
std::uint32_t walk(std::uint32_t v, std::int32_t step, std::int64_t lo, std::int64_t hi,
                   bool is_signed) {
    std::int64_t x = is_signed ? static_cast<std::int64_t>(static_cast<std::int32_t>(v))
                               : static_cast<std::int64_t>(v);
    x = std::clamp<std::int64_t>(x + step, lo, hi);
    return static_cast<std::uint32_t>(x);
}

// The raw words hold a float's exact bits; bit_cast reinterprets them without conversion.
float plain(std::uint32_t bits) {
    return std::bit_cast<float>(bits);
}

std::uint32_t plain_bits(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

}  // namespace

// Draws a starting value as raw words in the form write_value() and expected() read; a structural
// leaf just holds its fixed length or presence value. Coord components are whole 32nds centred on
// zero by the subtraction, quantized values random codes masked to the bit count, and other floats
// whole multiples of 1/64. Every draw comes from rng_, so values depend on the seed and on call
// order.
EntityModel::Val EntityModel::initial(const Leaf& leaf, std::uint32_t tick) {
    Val v{};
    if (leaf.structural) {
        v[0] = leaf.fixed;
        return v;
    }
    const Codec& c = leaf.codec;
    const auto component = [&](Enc e) -> std::uint32_t {
        switch (e) {
            case Enc::Coord:
                return static_cast<std::uint32_t>(static_cast<std::int32_t>(below(256000)) -
                                                  128000);
            case Enc::Simtime:
                // Derived from the tick: tick 64 gives 30, which expected() turns into 1.0.
                return tick * 15 / 32;
            case Enc::Quant:
                return rng_() & low_bits(c.bits);
            default:
                return plain_bits(
                    static_cast<float>(static_cast<std::int32_t>(below(200000)) - 100000) / 64.0f);
        }
    };
    switch (c.enc) {
        case Enc::Bool:
        case Enc::PolyPtr:
            v[0] = below(2);
            break;
        case Enc::Str:
            // An index into strings_, which the constructor fills with eleven entries, the first
            // one empty.
            v[0] = below(static_cast<std::uint32_t>(strings_.size()));
            break;
        case Enc::S8:
            v[0] = static_cast<std::uint32_t>(static_cast<std::int32_t>(below(201)) - 100);
            break;
        case Enc::S16:
            v[0] = static_cast<std::uint32_t>(static_cast<std::int32_t>(below(6001)) - 3000);
            break;
        case Enc::S32:
            v[0] = below(4) == 0
                       ? static_cast<std::uint32_t>(static_cast<std::int32_t>(below(2001)) - 1000)
                       : below(101);
            break;
        case Enc::U8:
            v[0] = below(256);
            break;
        case Enc::U16:
            v[0] = below(65536);
            break;
        case Enc::U32:
            v[0] = below(4) == 0 ? rng_() : below(1000);
            break;
        case Enc::U64:
        case Enc::Fixed64: {
            // A fixed large base plus a draw, split into the low word v[0] and the high word v[1].
            const std::uint64_t x = 76561197960265728ull + below(1000000);
            v[0] = static_cast<std::uint32_t>(x);
            v[1] = static_cast<std::uint32_t>(x >> 32);
            break;
        }
        case Enc::F32:
        case Enc::Coord:
        case Enc::Simtime:
        case Enc::Quant:
            v[0] = component(c.enc);
            break;
        case Enc::Vec:
            for (std::uint8_t i = 0; i < c.dims; ++i) v[i] = component(c.component);
            break;
        case Enc::QAngleCoord:
            for (int i = 0; i < 3; ++i)
                v[i] = below(3) == 0 ? 0
                                     : static_cast<std::uint32_t>(
                                           static_cast<std::int32_t>(below(11520)) - 5760);
            break;
        case Enc::QAnglePlain:
            for (int i = 0; i < 3; ++i)
                v[i] = plain_bits(static_cast<float>(below(360 * 16)) / 16.0f);
            break;
        case Enc::QAngleBits:
        case Enc::QAnglePitchYaw:
            for (int i = 0; i < 3; ++i) v[i] = rng_() & low_bits(c.bits);
            // Pitch-yaw writes only two components, so the third stays 0 to match expected()'s
            // 0.0f.
            if (c.enc == Enc::QAnglePitchYaw) v[2] = 0;
            break;
        case Enc::QAnglePrecise:
            // Precise angles are 20-bit codes, the width write_value() writes.
            for (int i = 0; i < 3; ++i) v[i] = rng_() & low_bits(20);
            break;
        case Enc::Skip:
            break;
    }
    return v;
}

// Returns old moved by a small random step inside its codec's range, so successive ticks form a
// walk instead of fresh draws. Booleans flip, strings are redrawn, simtime is recomputed from the
// tick plus 0 or 1, and 64-bit values add 1 to the low word.
EntityModel::Val EntityModel::changed(const Leaf& leaf, const Val& old, std::uint32_t tick) {
    const Codec& c = leaf.codec;
    Val v = old;
    const auto step = [&](std::uint32_t span) {
        // Subtracting span from the draw centres the step on zero.
        return static_cast<std::int32_t>(below(2 * span + 1)) - static_cast<std::int32_t>(span);
    };
    const auto component = [&](Enc e, std::uint32_t x) -> std::uint32_t {
        switch (e) {
            case Enc::Coord:
                // The bounds are ±16000 × 32 in 32nds, a coord of ±16000.0 once written.
                return walk(x, step(48), -16000 * 32, 16000 * 32, true);
            case Enc::Simtime:
                return tick * 15 / 32 + below(2);
            case Enc::Quant:
                return walk(x, step(6), 0, low_bits(c.bits), false);
            default: {
                const float f = plain(x) + static_cast<float>(step(32)) / 64.0f;
                // Plain floats are clamped to ±1e6 so the walk stays finite.
                return plain_bits(std::clamp(f, -1.0e6f, 1.0e6f));
            }
        }
    };
    switch (c.enc) {
        case Enc::Bool:
        case Enc::PolyPtr:
            v[0] ^= 1;
            break;
        case Enc::Str:
            v[0] = below(static_cast<std::uint32_t>(strings_.size()));
            break;
        case Enc::S8:
            v[0] = walk(v[0], step(4), -128, 127, true);
            break;
        case Enc::S16:
            v[0] = walk(v[0], step(16), -32768, 32767, true);
            break;
        case Enc::S32:
            v[0] = walk(v[0], step(12), -1000000, 1000000, true);
            break;
        case Enc::U8:
            v[0] = walk(v[0], step(4), 0, 255, false);
            break;
        case Enc::U16:
            v[0] = walk(v[0], step(16), 0, 65535, false);
            break;
        case Enc::U32:
            // The upper bound is given in 64 bits so the clamp at 0xFFFFFFFF holds.
            v[0] = walk(v[0], step(8), 0, 0xFFFFFFFFll, false);
            break;
        case Enc::U64:
        case Enc::Fixed64:
            v[0] += 1;
            break;
        case Enc::F32:
        case Enc::Coord:
        case Enc::Simtime:
        case Enc::Quant:
            v[0] = component(c.enc, v[0]);
            break;
        case Enc::Vec:
            for (std::uint8_t i = 0; i < c.dims; ++i) v[i] = component(c.component, v[i]);
            break;
        case Enc::QAngleCoord:
            for (int i = 0; i < 3; ++i) {
                if (v[i] != 0) v[i] = walk(v[i], step(40), -5760, 5760, true);
                // A zero component is written as absent; any component that is zero, before or
                // after the walk, becomes 1, so a changed angle has all three components present.
                if (v[i] == 0) v[i] = 1;  // stays present
            }
            break;
        case Enc::QAnglePlain:
            for (int i = 0; i < 3; ++i)
                v[i] = plain_bits(static_cast<float>(below(360 * 16)) / 16.0f);
            break;
        case Enc::QAngleBits:
        case Enc::QAnglePitchYaw:
            for (int i = 0; i < (c.enc == Enc::QAnglePitchYaw ? 2 : 3); ++i)
                v[i] = (v[i] + static_cast<std::uint32_t>(step(200))) & low_bits(c.bits);
            break;
        case Enc::QAnglePrecise:
            for (int i = 0; i < 3; ++i)
                v[i] = (v[i] + static_cast<std::uint32_t>(step(3000))) & low_bits(20);
            break;
        case Enc::Skip:
            break;
    }
    return v;
}

// Writes v in the bit form the entity decoder reads for c; expected() must read the same words the
// same way, or the two sides disagree.
void EntityModel::write_value(BitWriter& w, const Codec& c, const Val& v) const {
    const auto component = [&](Enc e, std::uint32_t x) {
        switch (e) {
            case Enc::Coord:
                // The stored integer counts 32nds, so 48 is written as the coord 1.5.
                testing::write_coord(w, static_cast<float>(static_cast<std::int32_t>(x)) / 32.0f);
                break;
            case Enc::Simtime:
                // Simtime is written as its raw count in a varint; expected() divides it by 30.
                w.varint32(x);
                break;
            case Enc::Quant:
                w.bits(x, c.bits);
                break;
            default:
                w.bits(x, 32);
                break;
        }
    };
    switch (c.enc) {
        case Enc::Bool:
            w.boolean(v[0] != 0);
            break;
        case Enc::PolyPtr:
            // A polymorphic pointer is its presence bit followed by ubitvar 0.
            w.boolean(v[0] != 0).ubitvar(0);
            break;
        case Enc::Str:
            w.string(strings_[v[0]]);
            break;
        case Enc::S8:
        case Enc::S16:
        case Enc::S32:
            w.signed_varint32(static_cast<std::int32_t>(v[0]));
            break;
        case Enc::U8:
        case Enc::U16:
        case Enc::U32:
            w.varint32(v[0]);
            break;
        case Enc::U64:
            // The two words are joined low first: v[1] holds bits 32..63.
            w.varint64(v[0] | std::uint64_t{v[1]} << 32);
            break;
        case Enc::Fixed64:
            w.bits(v[0] | std::uint64_t{v[1]} << 32, 64);
            break;
        case Enc::F32:
        case Enc::Coord:
        case Enc::Simtime:
        case Enc::Quant:
            component(c.enc, v[0]);
            break;
        case Enc::Vec:
            for (std::uint8_t i = 0; i < c.dims; ++i) component(c.component, v[i]);
            break;
        case Enc::QAngleCoord:
            // Three presence bits come first and then only the nonzero components, so a zero
            // component costs one bit and reads back as 0.0.
            for (int i = 0; i < 3; ++i) w.boolean(v[i] != 0);
            for (int i = 0; i < 3; ++i) {
                if (v[i] != 0) component(Enc::Coord, v[i]);
            }
            break;
        case Enc::QAnglePlain:
            for (int i = 0; i < 3; ++i) w.bits(v[i], 32);
            break;
        case Enc::QAngleBits:
            for (int i = 0; i < 3; ++i) w.bits(v[i], c.bits);
            break;
        case Enc::QAnglePitchYaw:
            for (int i = 0; i < 2; ++i) w.bits(v[i], c.bits);
            break;
        case Enc::QAnglePrecise:
            for (int i = 0; i < 3; ++i) w.boolean(v[i] != 0);
            for (int i = 0; i < 3; ++i) {
                if (v[i] != 0) w.bits(v[i], 20);
            }
            break;
        case Enc::Skip:
            break;
    }
}

// The value a reader must decode from the words write_value() wrote with c; a presence-flagged
// angle component of zero comes out as 0.0.
FieldValue EntityModel::expected(const Codec& c, const Val& v) const {
    const auto component = [&](Enc e, std::uint32_t x) -> float {
        switch (e) {
            case Enc::Coord:
                return static_cast<float>(static_cast<std::int32_t>(x)) / 32.0f;
            case Enc::Simtime:
                // A raw count of 30 becomes 1.0.
                return static_cast<float>(x) / 30.0f;
            case Enc::Quant: {
                // Without flag bits the range is used as given: code * range / (codes - 1).
                const float step = 1.0f / static_cast<float>(low_bits(c.bits));
                // Example: 2 bits, low 0, high 3 give step 1/3, and code 2 yields 2 × 3 × 1/3 + 0
                // = 2.0.
                return (static_cast<float>(x) * (c.high - c.low)) * step + c.low;
            }
            default:
                return plain(x);
        }
    };
    const auto turn = [&](std::uint32_t x) {
        // A turn is x / 2^bits of 360 degrees, e.g. 64 in 8 bits is 90; the shift is done in 64
        // bits.
        return static_cast<float>(x) * 360.0f / static_cast<float>(std::uint64_t{1} << c.bits);
    };
    switch (c.enc) {
        case Enc::Bool:
        case Enc::PolyPtr:
            return v[0] != 0;
        case Enc::Str:
            return trevane::FieldText(strings_[v[0]]);
        case Enc::S8:
            return static_cast<std::int8_t>(static_cast<std::int32_t>(v[0]));
        case Enc::S16:
            return static_cast<std::int16_t>(static_cast<std::int32_t>(v[0]));
        case Enc::S32:
            return static_cast<std::int32_t>(v[0]);
        case Enc::U8:
            return static_cast<std::uint8_t>(v[0]);
        case Enc::U16:
            return static_cast<std::uint16_t>(v[0]);
        case Enc::U32:
            return v[0];
        case Enc::U64:
        case Enc::Fixed64:
            return v[0] | std::uint64_t{v[1]} << 32;
        case Enc::F32:
        case Enc::Coord:
        case Enc::Simtime:
        case Enc::Quant:
            return component(c.enc, v[0]);
        case Enc::Vec:
            if (c.dims == 2)
                return FieldValue::Vector2D{component(c.component, v[0]),
                                            component(c.component, v[1])};
            if (c.dims == 3)
                return FieldValue::Vector3D{component(c.component, v[0]),
                                            component(c.component, v[1]),
                                            component(c.component, v[2])};
            return FieldValue::Vector4D{component(c.component, v[0]), component(c.component, v[1]),
                                        component(c.component, v[2]), component(c.component, v[3])};
        case Enc::QAngleCoord:
            return FieldValue::Vector3D{component(Enc::Coord, v[0]), component(Enc::Coord, v[1]),
                                        component(Enc::Coord, v[2])};
        case Enc::QAnglePlain:
            return FieldValue::Vector3D{plain(v[0]), plain(v[1]), plain(v[2])};
        case Enc::QAngleBits:
            return FieldValue::Vector3D{turn(v[0]), turn(v[1]), turn(v[2])};
        case Enc::QAnglePitchYaw:
            return FieldValue::Vector3D{turn(v[0]), turn(v[1]), 0.0f};
        case Enc::QAnglePrecise: {
            const auto precise = [](std::uint32_t x) {
                // A 20-bit code times 360 stays below 2^32 in unsigned arithmetic before scaling
                // by 2^-20; code 2^18 gives 90.
                return static_cast<float>(x * 360) * 0x1p-20f;
            };
            return FieldValue::Vector3D{precise(v[0]), precise(v[1]), precise(v[2])};
        }
        case Enc::Skip:
            break;
    }
    // add() drops every Skip leaf, so reaching here means expected() was given a codec that no
    // layout leaf holds.
    throw std::logic_error("EntityModel: a skipped leaf has no value");
}

// ---- streams ---------------------------------------------------------------------------

namespace {

// Bits [from, to) of a writer's stream, 64 to a word.
std::vector<std::uint64_t> bit_range(const Bytes& bytes, std::uint64_t from, std::uint64_t to) {
    // Copies bits [from, to) least significant first into 64-bit words: bits 3 to 70 are 67 bits
    // in two words, the second holding 3.
    std::vector<std::uint64_t> words((to - from + 63) / 64);
    for (std::uint64_t k = 0; k < to - from; ++k) {
        const std::uint64_t at = from + k;
        const std::uint64_t bit = (bytes[at / 8] >> (at % 8)) & 1u;
        words[k / 64] |= bit << (k % 64);
    }
    return words;
}

// Every word but the last is written in full and the last with the remaining bits; bits must be
// the count bit_range() was built from.
void write_words(BitWriter& w, const std::vector<std::uint64_t>& words, std::uint32_t bits) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        w.bits(words[i], std::min<std::uint32_t>(64, bits - static_cast<std::uint32_t>(i * 64)));
    }
}

}  // namespace

// A field-path step's bits depend on the previous path, so each (from, to) pair is encoded once in
// a scratch writer primed with the from path, and only the bits after it are cached in steps_.
// from is -1 for an update's first leaf and maps to row 0: with 10 leaves, from 3 and to 7 use
// entry (3 + 1) × 10 + 7 = 47.
void EntityModel::write_step(BitWriter& w, std::uint32_t class_id, std::int64_t from,
                             std::uint32_t to) {
    const auto& leaves = classes_[class_id].leaves;
    auto& table = step_index_[class_id];
    // The table has leaves + 1 rows of leaves columns and is allocated per class on first use; -1
    // marks a step not cached yet.
    if (table.empty()) table.assign((leaves.size() + 1) * leaves.size(), -1);
    // A reference into the table, so storing the new step's index below fills the cache.
    std::int32_t& at = table[static_cast<std::size_t>(from + 1) * leaves.size() + to];
    if (at < 0) {
        BitWriter scratch;
        testing::FieldPathEncoder encoder(scratch);
        if (from >= 0) encoder.path(leaves[static_cast<std::size_t>(from)].path);
        const std::uint64_t start = scratch.bit_length();
        encoder.path(leaves[to].path);
        Step s;
        s.bits = static_cast<std::uint32_t>(scratch.bit_length() - start);
        s.words = bit_range(scratch.bytes(), start, scratch.bit_length());
        at = static_cast<std::int32_t>(steps_.size());
        steps_.push_back(std::move(s));
    }
    const Step& step = steps_[static_cast<std::size_t>(at)];
    write_words(w, step.words, step.bits);
}

// leaves must ascend. All path steps come first, each chained from the previous leaf, then the
// finish op, then the values in the same order, which is how the reader pairs paths with values.
void EntityModel::write_update(BitWriter& w, std::uint32_t class_id,
                               const std::vector<std::uint32_t>& leaves,
                               const std::vector<Val>& values) {
    std::int64_t from = -1;
    for (const std::uint32_t l : leaves) {
        write_step(w, class_id, from, l);
        from = l;
    }
    write_words(w, finish_.words, finish_.bits);
    const auto& layout = classes_[class_id].leaves;
    for (const std::uint32_t l : leaves) write_value(w, layout[l].codec, values[l]);
}

// build_layouts must fill classes_ before step_index_ is sized, and the baselines draw from rng_,
// so they follow from the seed; the finish op is encoded once into finish_ for write_update().
EntityModel::EntityModel(std::span<const std::uint8_t> flattened, std::uint32_t seed)
    : rng_(seed * 2654435761u + 0x5EED) {
    for (const char* s : {"", "weapon_ak47", "weapon_awp", "prop_dynamic", "func_door",
                          "info_player_start", "env_sprite", "player", "de_synthetic_crate",
                          "models/props/crate.vmdl", "smokegrenade_projectile"}) {
        strings_.emplace_back(s);
    }
    build_layouts(flattened);
    step_index_.resize(classes_.size());
    BitWriter finish;
    testing::write_field_path_op(finish, trevane::FieldPathOp::Finish);
    finish_.bits = static_cast<std::uint32_t>(finish.bit_length());
    finish_.words = bit_range(finish.bytes(), 0, finish.bit_length());

    for (std::uint32_t c = 0; c < classes_.size(); ++c) {
        ClassLayout& layout = classes_[c];
        for (const Leaf& leaf : layout.leaves) layout.baseline.push_back(initial(leaf, 0));
        const std::string& n = layout.name;
        if (n == "CCSGameRulesProxy") rules_class_ = c;
        if (n == "CCSPlayerController") controller_class_ = c;
        if (n == "CCSPlayerPawn") pawn_class_ = c;
        // The churn pool is chosen by class name; a schema with none of these names throws below.
        if (n == "CBaseEntity" || n == "CBaseModelEntity" || n == "CWeaponCSBase" ||
            n.starts_with("CWeapon") || n == "CAK47") {
            churn_classes_.push_back(c);
        }
    }
    if (churn_classes_.empty()) throw std::invalid_argument("EntityModel: no entity classes");
}

// One row per class, keyed by its index in decimal, holding every leaf with its baseline value;
// writing all consecutive leaf pairs also fills that class's step cache.
std::vector<std::pair<std::string, Bytes>> EntityModel::baselines() {
    std::vector<std::pair<std::string, Bytes>> rows;
    for (std::uint32_t c = 0; c < classes_.size(); ++c) {
        std::vector<std::uint32_t> all(classes_[c].leaves.size());
        for (std::uint32_t l = 0; l < all.size(); ++l) all[l] = l;
        BitWriter w;
        write_update(w, c, all, classes_[c].baseline);
        rows.emplace_back(std::to_string(c), w.bytes());
    }
    return rows;
}

// The bit width of class_count(): 300 and 256 both need 9 bits, 255 only 8.
std::uint32_t EntityModel::class_id_bits() const {
    std::uint32_t bits = 0;
    for (auto n = class_count(); n != 0; n >>= 1) ++bits;
    return bits;
}

// A named class is used only if it is in the churn pool; a miss, or a draw of 10 or more, picks
// uniformly from the whole pool.
std::uint32_t EntityModel::churn_class() {
    // Props and plain entities half of the time, weapons the rest.
    const std::uint32_t r = below(20);
    const auto named = [&](std::string_view name) -> std::optional<std::uint32_t> {
        for (const std::uint32_t c : churn_classes_) {
            if (classes_[c].name == name) return c;
        }
        return std::nullopt;
    };
    if (r < 7) {
        if (const auto c = named("CBaseModelEntity")) return *c;
    } else if (r < 10) {
        if (const auto c = named("CBaseEntity")) return *c;
    }
    return churn_classes_[below(static_cast<std::uint32_t>(churn_classes_.size()))];
}

// Each hot leaf is taken with hot_percent chance, then `extra` draws from others with repeats
// allowed, and if nothing was taken, one hot leaf. Sorting and dropping duplicates give the
// ascending list write_update() needs. A class with neither hot nor other leaves returns empty.
std::vector<std::uint32_t> EntityModel::pick(const ClassLayout& c, std::uint32_t hot_percent,
                                             std::uint32_t extra) {
    std::vector<std::uint32_t> out;
    for (const std::uint32_t l : c.hot) {
        if (below(100) < hot_percent) out.push_back(l);
    }
    for (std::uint32_t k = 0; k < extra && !c.others.empty(); ++k) {
        out.push_back(c.others[below(static_cast<std::uint32_t>(c.others.size()))]);
    }
    if (out.empty() && !c.hot.empty())
        out.push_back(c.hot[below(static_cast<std::uint32_t>(c.hot.size()))]);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Starts from the class baseline with a 17-bit serial, changes the leaves pick() chooses and marks
// them dirty; written receives those leaves. Any entity already at index is replaced.
void EntityModel::spawn(std::int32_t index, Role role, std::uint32_t class_id, std::uint32_t tick,
                        std::vector<std::uint32_t>& written) {
    const ClassLayout& layout = classes_[class_id];
    Live e{role, class_id, below(1u << 17), layout.baseline,
           std::vector<bool>(layout.leaves.size())};
    written = pick(layout, 80, 1 + below(3));
    for (const std::uint32_t l : written) {
        e.values[l] = changed(layout.leaves[l], e.values[l], tick);
        e.dirty[l] = true;
    }
    live_[index] = std::move(e);
}

// The first call spawns the whole population; every call writes each live entity, in index order,
// as a creation carrying all leaves changed since its spawn. applied only decides whether created
// and values are counted; data bytes are counted always.
EntityModel::Stream EntityModel::full(std::uint32_t tick, bool applied) {
    if (!spawned_) {
        spawned_ = true;
        std::vector<std::uint32_t> written;
        spawn(kRulesIndex, Role::Rules, rules_class_, tick, written);
        for (std::int32_t p = 0; p < kPlayers; ++p) {
            spawn(kFirstController + p, Role::Controller, controller_class_, tick, written);
            spawn(kFirstPawn + p, Role::Pawn, pawn_class_, tick, written);
        }
        // Fills live_ to 1 rules entity, 20 players and kChurnTarget churn entities, 301 in all.
        while (live_.size() < kChurnTarget + 1 + 2 * kPlayers) {
            const auto index =
                kFirstChurn + static_cast<std::int32_t>(below(kChurnEnd - kFirstChurn));
            // Occupied slots are drawn again.
            if (live_.contains(index)) continue;
            spawn(index, Role::Churn, churn_class(), tick, written);
        }
    }
    testing::EntityStreamWriter s;
    for (const auto& [index, e] : live_) {
        std::vector<std::uint32_t> leaves;
        for (std::uint32_t l = 0; l < e.dirty.size(); ++l) {
            if (e.dirty[l]) leaves.push_back(l);
        }
        s.header(index, 2);
        // Class id in class_id_bits() bits, the 17-bit serial and a varint 0 precede the field
        // update, the same preamble tick() writes for a creation.
        s.bits().bits(e.class_id, class_id_bits()).bits(e.serial, 17).varint32(0);
        write_update(s.bits(), e.class_id, leaves, e.values);
        if (applied) {
            ++counts_.created;
            counts_.values += leaves.size();
        }
    }
    Stream out{s.entries(), s.bytes()};
    counts_.data_bytes += out.data.size();
    return out;
}

// Every pawn moves; tens of the other entities change a few fields; now and then an
// entity is deleted, one is created in a free slot (a used one included), a pawn dies
// and respawns, or an entity leaves the view.
EntityModel::Stream EntityModel::tick(std::uint32_t tick) {
    // plan is keyed by index, so each entity gets at most one action and entries are written in
    // ascending index order. Later assignments overwrite earlier ones, so a delete replaces an
    // update, while Leave uses emplace and never overrides an action already planned.
    enum class Action { Update, Leave, Create, Delete };
    std::map<std::int32_t, Action> plan;
    std::vector<std::int32_t> churn;
    for (const auto& [index, e] : live_) {
        switch (e.role) {
            case Role::Pawn:
                plan[index] = Action::Update;
                break;
            case Role::Controller:
                if (below(8) == 0) plan[index] = Action::Update;
                break;
            case Role::Rules:
                if (below(32) == 0) plan[index] = Action::Update;
                break;
            case Role::Churn:
                churn.push_back(index);
                break;
        }
    }
    if (!churn.empty()) {
        // 3 plus a draw below 7 updates, which may pick the same index more than once.
        for (std::uint32_t k = 0, n = 3 + below(7); k < n; ++k) {
            plan[churn[below(static_cast<std::uint32_t>(churn.size()))]] = Action::Update;
        }
        if (below(6) == 0)
            plan[churn[below(static_cast<std::uint32_t>(churn.size()))]] = Action::Delete;
        if (below(10) == 0) {
            plan.emplace(churn[below(static_cast<std::uint32_t>(churn.size()))], Action::Leave);
        }
    }
    // About as many creations as deletions, so the population stays near its size.
    if (below(churn.size() < kChurnTarget ? 4 : 8) == 0) {
        // Up to 8 draws for a free churn slot; if all land on used slots, nothing is created this
        // tick. A slot whose deletion is only planned still counts as used.
        for (int attempt = 0; attempt < 8; ++attempt) {
            const auto index =
                kFirstChurn + static_cast<std::int32_t>(below(kChurnEnd - kFirstChurn));
            if (!live_.contains(index)) {
                plan[index] = Action::Create;
                break;
            }
        }
    }
    // A pawn dies now and then, and comes back a while later with a new serial.
    if (below(400) == 0) {
        // A pawn slot that is already empty is left alone.
        const std::int32_t p = kFirstPawn + static_cast<std::int32_t>(below(kPlayers));
        if (live_.contains(p)) {
            plan[p] = Action::Delete;
            dead_pawns_.push_back(p);
        }
    } else if (!dead_pawns_.empty() && below(200) == 0) {
        // The most recently killed pawn comes back first.
        plan[dead_pawns_.back()] = Action::Create;
        dead_pawns_.pop_back();
    }

    testing::EntityStreamWriter s;
    for (const auto& [index, action] : plan) {
        switch (action) {
            case Action::Update: {
                Live& e = live_.at(index);
                const ClassLayout& layout = classes_[e.class_id];
                const bool pawn = e.role == Role::Pawn;
                // 25% of the hot leaves, plus one other leaf when below(4) == 0 for a pawn or
                // below(3) == 0 for anything else.
                const auto leaves = pick(layout, 25, below(pawn ? 4 : 3) == 0 ? 1 : 0);
                for (const std::uint32_t l : leaves) {
                    e.values[l] = changed(layout.leaves[l], e.values[l], tick);
                    e.dirty[l] = true;
                }
                s.header(index, 0);
                write_update(s.bits(), e.class_id, leaves, e.values);
                ++counts_.updated;
                counts_.values += leaves.size();
                break;
            }
            case Action::Leave:
                s.leave(index);
                ++counts_.left;
                break;
            case Action::Create: {
                // A pawn slot is re-created as a pawn; every other slot takes a churn class.
                const bool pawn = index >= kFirstPawn && index < kFirstPawn + kPlayers;
                std::vector<std::uint32_t> written;
                spawn(index, pawn ? Role::Pawn : Role::Churn, pawn ? pawn_class_ : churn_class(),
                      tick, written);
                const Live& e = live_.at(index);
                s.header(index, 2);
                s.bits().bits(e.class_id, class_id_bits()).bits(e.serial, 17).varint32(0);
                // Only the leaves written at this spawn are sent; since spawn starts from the
                // baseline, these are all of the entity's dirty leaves.
                write_update(s.bits(), e.class_id, written, e.values);
                ++counts_.created;
                counts_.values += written.size();
                break;
            }
            case Action::Delete:
                s.remove(index);
                // Erased after its remove entry is written; dead_pawns_ keeps a killed pawn's slot
                // for later re-creation.
                live_.erase(index);
                ++counts_.deleted;
                break;
        }
    }
    Stream out{s.entries(), s.bytes()};
    counts_.data_bytes += out.data.size();
    return out;
}

// Every leaf of every live entity, structural leaves included with their length or presence value,
// keyed by path with each component reinterpreted as uint16.
std::vector<ExpectedEntity> EntityModel::live() const {
    std::vector<ExpectedEntity> out;
    for (const auto& [index, e] : live_) {
        const ClassLayout& layout = classes_[e.class_id];
        ExpectedEntity x{index, layout.name, e.serial, {}};
        for (std::size_t l = 0; l < layout.leaves.size(); ++l) {
            const auto& p = layout.leaves[l].path;
            std::vector<std::uint16_t> path;
            for (const std::int16_t c : p) path.push_back(static_cast<std::uint16_t>(c));
            x.values.emplace(std::move(path), expected(layout.leaves[l].codec, e.values[l]));
        }
        out.push_back(std::move(x));
    }
    return out;
}

}  // namespace plova::synth
