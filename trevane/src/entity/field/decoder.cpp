#include "entity/field/decoder.hpp"

#include <bit>
#include <cmath>
#include <vector>

#include "fault.hpp"

namespace trevane {

namespace {

namespace qf = QuantizedFloatFlags;

// 2^(n mod 32): shift counts are reduced first, so no shift is by the full width.
constexpr std::uint32_t pow2(std::uint32_t n) {
    return std::uint32_t{1} << (n % 32);
}

// Float to unsigned 32-bit with saturation: the fraction is truncated toward zero,
// NaN and negatives give 0, 2^32 and above give 4,294,967,295.
std::uint32_t saturate_u32(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return 0xFFFFFFFF;
    return static_cast<std::uint32_t>(v);
}

// A count of bits to read, taken from an encoding: reads wider than 32 bits have no
// 32-bit value to give, so they read 32 bits.
std::uint32_t read_width(std::uint32_t bit_count) {
    return bit_count > 32 ? 32 : bit_count;
}

float plain_float(BitReader& reader) {
    return std::bit_cast<float>(reader.read_bits(32));
}

}  // namespace

// ---- quantized floats ------------------------------------------------------------------

QuantizedFloat::QuantizedFloat(std::uint32_t encode_flags, std::uint32_t bit_count, float low_value,
                               float high_value) {
    std::uint32_t f = encode_flags;
    std::uint32_t n = bit_count;
    float lo = low_value;
    float hi = high_value;

    // Flag adjustments, in this order (-0.0 equals 0.0; NaN compares false).
    if ((lo == 0.0f && (f & qf::RoundDown) != 0) || (hi == 0.0f && (f & qf::RoundUp) != 0)) {
        f &= ~qf::EncodeZero;
    }
    if ((f & qf::EncodeZero) != 0 && lo == 0.0f) {
        f = (f | qf::RoundDown) & ~qf::EncodeZero;
    }
    if ((f & qf::EncodeZero) != 0 && hi == 0.0f) {
        f = (f | qf::RoundUp) & ~qf::EncodeZero;
    }
    if (lo > 0.0f || hi < 0.0f) f &= ~qf::EncodeZero;
    if ((f & qf::EncodeIntegers) != 0) f &= ~(qf::RoundDown | qf::RoundUp | qf::EncodeZero);

    // Offset: the range moved by one step at the rounded end.
    std::uint32_t steps = pow2(n);
    float off = 0.0f;
    if ((f & qf::RoundDown) != 0) {
        off = (hi - lo) / static_cast<float>(steps);
        hi = hi - off;
    } else if ((f & qf::RoundUp) != 0) {
        off = (hi - lo) / static_cast<float>(steps);
        lo = lo + off;
    }

    // Integer range: widened to a power of two so that whole numbers fall on codes.
    if ((f & qf::EncodeIntegers) != 0) {
        float delta = hi - lo;
        if (!(delta > 1.0f)) delta = 1.0f;
        const float e = std::ceil(std::log2(delta));
        const std::uint32_t range = pow2(saturate_u32(e));
        // 2^(m mod 32) repeats with period 32, so 32 candidates decide the search: a
        // range of 2^31 has no greater power and keeps m = n.
        std::uint32_t m = n;
        for (int i = 0; i < 32 && pow2(m) <= range; ++i) ++m;
        if (pow2(m) <= range) m = n;
        if (m > n) {
            n = m;
            steps = pow2(m);
        }
        off = static_cast<float>(range) / static_cast<float>(steps);
        hi = (lo + static_cast<float>(range)) - off;
    }

    // Multiplier: codes per unit, pulled below the largest code where rounding would
    // let the top value exceed it.
    const std::uint32_t g = n == 32 ? 0xFFFFFFFE : pow2(n) - 1;
    const auto gf = static_cast<float>(g);
    const float diff = hi - lo;
    const auto too_big = [&](float mul) {
        const float product = diff * mul;
        return product > gf || static_cast<double>(product) > static_cast<double>(g);
    };
    float mul = diff == 0.0f ? gf : gf / diff;
    if (too_big(mul)) {
        static constexpr float kScales[] = {0.9999f, 0.99f, 0.9f, 0.8f};
        bool found = false;
        for (const float k : kScales) {
            mul = k * (gf / diff);
            if (!too_big(mul)) {
                found = true;
                break;
            }
        }
        if (!found) mul = 0.7f * (gf / diff);
    }

    const float dmul = 1.0f / static_cast<float>(steps - 1);

    // Clean-up: a flag whose value the codes already reach exactly is not needed.
    const auto quantize = [&](float v) {
        if (v < lo) return lo;
        if (v > hi) return hi;
        const std::uint32_t u = saturate_u32((v - lo) * mul);
        return lo + (static_cast<float>(u) * diff) * dmul;
    };
    if ((f & qf::RoundDown) != 0 && quantize(lo) == lo) f &= ~qf::RoundDown;
    if ((f & qf::RoundUp) != 0 && quantize(hi) == hi) f &= ~qf::RoundUp;
    if ((f & qf::EncodeZero) != 0 && quantize(0.0f) == 0.0f) f &= ~qf::EncodeZero;

    this->bit_count = n;
    low = lo;
    high = hi;
    high_low_mul = mul;
    decode_mul = dmul;
    offset = off;
    flags = f;
}

float QuantizedFloat::decode(BitReader& reader) const {
    if (is_plain()) return plain_float(reader);
    if ((flags & qf::RoundDown) != 0 && reader.read_bool()) return low;
    if ((flags & qf::RoundUp) != 0 && reader.read_bool()) return high;
    if ((flags & qf::EncodeZero) != 0 && reader.read_bool()) return 0.0f;
    const std::uint32_t u = reader.read_bits(bit_count);
    return (static_cast<float>(u) * (high - low)) * decode_mul + low;
}

// ---- the decoder choice ----------------------------------------------------------------

FieldDecoder FieldDecoder::from_type_name(std::string_view base, const FieldEncoding& encoding) {
    struct Entry {
        std::string_view name;
        Kind kind;
        std::uint8_t dimension;
    };
    static constexpr Entry kTable[] = {
        {"bool", Kind::Boolean, 0},
        {"CBodyComponent", Kind::Boolean, 0},
        {"CRenderComponent", Kind::Boolean, 0},
        {"CPhysicsComponent", Kind::Boolean, 0},
        {"char", Kind::String, 0},
        {"CUtlString", Kind::String, 0},
        {"CGlobalSymbol", Kind::String, 0},
        {"CUtlSymbolLarge", Kind::String, 0},
        {"CUtlBinaryBlock", Kind::Bytes, 0},
        {"int8", Kind::Signed8, 0},
        {"int16", Kind::Signed16, 0},
        {"int32", Kind::Signed32, 0},
        {"uint8", Kind::Unsigned8, 0},
        {"BloodType", Kind::Unsigned8, 0},
        {"uint16", Kind::Unsigned16, 0},
        {"Vector", Kind::Vector, 3},
        {"VectorWS", Kind::Vector, 3},
        {"Vector2D", Kind::Vector, 2},
        {"Vector4D", Kind::Vector, 4},
        {"Quaternion", Kind::Vector, 4},
        {"uint64", Kind::Unsigned64, 0},
        {"ResourceId_t", Kind::Unsigned64, 0},
        {"CStrongHandle", Kind::Unsigned64, 0},
        {"HeroFacetKey_t", Kind::Unsigned64, 0},
        {"float32", Kind::Float, 0},
        {"GameTime_t", Kind::Float, 0},
        {"CNetworkedQuantizedFloat", Kind::QuantizedFloat, 0},
        {"QAngle", Kind::QAngle, 0},
    };
    Kind kind = Kind::Unsigned32;
    std::uint8_t dimension = 0;
    for (const Entry& e : kTable) {
        if (e.name == base) {
            kind = e.kind;
            dimension = e.dimension;
            break;
        }
    }
    switch (kind) {
        case Kind::Boolean:
            return Boolean{};
        case Kind::String:
            return String{};
        case Kind::Bytes:
            return Bytes{};
        case Kind::Signed8:
            return Signed8{};
        case Kind::Signed16:
            return Signed16{};
        case Kind::Signed32:
            return Signed32{};
        case Kind::Unsigned8:
            return Unsigned8{};
        case Kind::Unsigned16:
            return Unsigned16{};
        case Kind::Vector:
            return Vector{encoding, dimension};
        case Kind::Unsigned64:
            return Unsigned64{encoding};
        case Kind::Float:
            return Float{encoding};
        case Kind::QuantizedFloat:
            return QuantizedFloat{trevane::QuantizedFloat(encoding)};
        case Kind::QAngle:
            return QAngle{encoding};
        case Kind::Unsigned32:
        case Kind::PolymorphicPointer:
            break;
    }
    return Unsigned32{};
}

// ---- decoding --------------------------------------------------------------------------

namespace {

// decode_coord and decode_float, inlined into the vector and value decoders below:
// a call per float part was a fifth of a Coord vector's cost.
inline float coord_value(BitReader& reader) {
    // Two flags, a sign, 14 bits of integer and 5 of fraction: at most 22 bits, taken
    // from one peeked word (a third of the instructions of a read per part).
    const std::uint64_t w = reader.peek_word(22);
    const bool has_int = (w & 1) != 0;
    const bool has_frac = (w & 2) != 0;
    if (!has_int && !has_frac) {
        reader.skip_peeked(2);
        return 0.0f;
    }
    const bool negative = (w & 4) != 0;
    std::uint32_t used = 3;
    float integer = 0.0f;
    if (has_int) {
        integer = static_cast<float>(static_cast<std::uint32_t>((w >> 3) & 0x3FFF) + 1);
        used += 14;
    }
    float fraction = 0.0f;
    if (has_frac) {
        fraction = static_cast<float>(static_cast<std::uint32_t>((w >> used) & 31)) * 0.03125f;
        used += 5;
    }
    reader.skip_peeked(used);
    const float v = integer + fraction;
    return negative ? -v : v;
}

// Kept out of line so that the common cases of float_value stay small.
[[gnu::noinline]] float quantized_value(const FieldEncoding& encoding, BitReader& reader) {
    return trevane::QuantizedFloat(encoding).decode(reader);
}

inline float float_value(const FieldEncoding& encoding, BitReader& reader) {
    switch (encoding.encoder) {
        case VarEncoder::Coord:
            return coord_value(reader);
        case VarEncoder::Simtime:
            return static_cast<float>(reader.read_varint32()) / 30.0f;
        case VarEncoder::Runetime:
            return std::bit_cast<float>(reader.read_bits(read_width(encoding.bit_count)));
        default:
            break;
    }
    // Checked first so that plain floats, the common case, prepare nothing.
    if (encoding.bit_count == 32) return plain_float(reader);
    return quantized_value(encoding, reader);
}

}  // namespace

float FieldDecoder::decode_coord(BitReader& reader) {
    return coord_value(reader);
}

float FieldDecoder::decode_float(const FieldEncoding& encoding, BitReader& reader) {
    return float_value(encoding, reader);
}

FieldValue::Vector3D FieldDecoder::decode_normal(BitReader& reader) {
    // The float nearest 1/2047.
    static constexpr float kScale = std::bit_cast<float>(std::uint32_t{0x3A001002});
    const bool has_x = reader.read_bool();
    const bool has_y = reader.read_bool();
    const auto component = [&reader] {
        const bool negative = reader.read_bool();
        const float v = static_cast<float>(reader.read_bits(11)) * kScale;
        return negative ? -v : v;
    };
    const float x = has_x ? component() : 0.0f;
    const float y = has_y ? component() : 0.0f;
    const bool negative_z = reader.read_bool();
    const float t = x * x + y * y;
    float z = 0.0f;
    if (t < 1.0f) z = static_cast<float>(std::sqrt(1.0 - static_cast<double>(t)));
    if (negative_z) z = -z;
    return {x, y, z};
}

namespace {

// The value a decoder reads is handed to a sink as its payload type (bool, FieldText,
// float, a vector array or an integer type) once it is read whole; decode builds a
// FieldValue from it, decode_into assigns it into an existing one.
template <class Sink>
void vector_to(const FieldEncoding& encoding, std::uint8_t dimension, BitReader& reader,
               Sink&& sink) {
    if (dimension == 3 && encoding.encoder == VarEncoder::Normal) {
        sink(FieldDecoder::decode_normal(reader));
        return;
    }
    switch (dimension) {
        case 2: {
            const float x = float_value(encoding, reader);
            const float y = float_value(encoding, reader);
            sink(FieldValue::Vector2D{x, y});
            return;
        }
        case 3: {
            const float x = float_value(encoding, reader);
            const float y = float_value(encoding, reader);
            const float z = float_value(encoding, reader);
            sink(FieldValue::Vector3D{x, y, z});
            return;
        }
        case 4: {
            const float x = float_value(encoding, reader);
            const float y = float_value(encoding, reader);
            const float z = float_value(encoding, reader);
            const float w = float_value(encoding, reader);
            sink(FieldValue::Vector4D{x, y, z, w});
            return;
        }
        default:
            internal_fault("vector field of dimension " + std::to_string(dimension));
    }
}

}  // namespace

FieldValue FieldDecoder::decode_vector(const FieldEncoding& encoding, std::uint8_t dimension,
                                       BitReader& reader) {
    FieldValue out;
    vector_to(encoding, dimension, reader, [&out](auto v) { out = FieldValue(std::move(v)); });
    return out;
}

FieldValue::Vector3D FieldDecoder::decode_qangle(const FieldEncoding& encoding, BitReader& reader) {
    const std::uint32_t n = encoding.bit_count;
    // u / 2^n of a full turn: the product with 360 first, then the division.
    const auto angle = [&reader, n] {
        const std::uint32_t u = reader.read_bits(read_width(n));
        return static_cast<float>(u) * 360.0f / static_cast<float>(pow2(n));
    };
    switch (encoding.encoder) {
        case VarEncoder::QAnglePitchYaw: {
            const float x = angle();
            const float y = angle();
            return {x, y, 0.0f};
        }
        case VarEncoder::QAnglePrecise: {
            static constexpr float kUnit = 0x1p-20f;
            const bool has[3] = {reader.read_bool(), reader.read_bool(), reader.read_bool()};
            FieldValue::Vector3D v{0.0f, 0.0f, 0.0f};
            for (int i = 0; i < 3; ++i) {
                if (has[i]) v[i] = static_cast<float>(reader.read_bits(20) * 360) * kUnit;
            }
            return v;
        }
        default:
            break;
    }
    if (n == 32) {
        const float x = plain_float(reader);
        const float y = plain_float(reader);
        const float z = plain_float(reader);
        return {x, y, z};
    }
    if (n == 0) {
        const bool has[3] = {reader.read_bool(), reader.read_bool(), reader.read_bool()};
        FieldValue::Vector3D v{0.0f, 0.0f, 0.0f};
        for (int i = 0; i < 3; ++i) {
            if (has[i]) v[i] = coord_value(reader);
        }
        return v;
    }
    const float x = angle();
    const float y = angle();
    const float z = angle();
    return {x, y, z};
}

std::uint64_t FieldDecoder::decode_u64(const FieldEncoding& encoding, BitReader& reader) {
    if (encoding.encoder == VarEncoder::Fixed64) return reader.read_u64();
    return reader.read_varint64();
}

namespace {

// Reused for the bytes of every Bytes value of the thread, so that a value costs one
// allocation, its text.
thread_local std::vector<std::uint8_t> bytes_scratch;

FieldText read_bytes_text(BitReader& reader) {
    const std::uint32_t n = reader.read_varint32();
    if (!reader.read_bytes_into(n, bytes_scratch)) {
        // The data cannot supply n bytes: n zero bytes, the reader unmoved.
        return n == 0 ? FieldText() : FieldText::zeros(n);
    }
    std::string text;
    append_utf8_lossy(bytes_scratch, text);
    return text;
}

template <class Sink>
void decode_to(const FieldDecoder& d, BitReader& reader, Sink&& sink) {
    using Kind = FieldDecoder::Kind;
    switch (d.kind()) {
        case Kind::Boolean:
            return sink(reader.read_bool());
        case Kind::String:
            return sink(FieldText(reader.read_string()));
        case Kind::Bytes:
            return sink(read_bytes_text(reader));
        case Kind::Signed8:
            return sink(static_cast<std::int8_t>(reader.read_signed_varint32()));
        case Kind::Signed16:
            return sink(static_cast<std::int16_t>(reader.read_signed_varint32()));
        case Kind::Signed32:
            return sink(reader.read_signed_varint32());
        case Kind::Unsigned8:
            return sink(static_cast<std::uint8_t>(reader.read_varint32()));
        case Kind::Unsigned16:
            return sink(static_cast<std::uint16_t>(reader.read_varint32()));
        case Kind::Unsigned32:
            return sink(reader.read_varint32());
        case Kind::Vector: {
            const auto& v = *std::get_if<FieldDecoder::Vector>(&d.value);
            return vector_to(v.encoding, v.dimension, reader, sink);
        }
        case Kind::Unsigned64:
            return sink(FieldDecoder::decode_u64(
                std::get_if<FieldDecoder::Unsigned64>(&d.value)->encoding, reader));
        case Kind::Float:
            return sink(float_value(std::get_if<FieldDecoder::Float>(&d.value)->encoding, reader));
        case Kind::QuantizedFloat:
            return sink(std::get_if<FieldDecoder::QuantizedFloat>(&d.value)->quantized.decode(reader));
        case Kind::QAngle:
            return sink(FieldDecoder::decode_qangle(
                std::get_if<FieldDecoder::QAngle>(&d.value)->encoding, reader));
        case Kind::PolymorphicPointer: {
            const bool present = reader.read_bool();
            // The type number that follows is read whatever the bit was, and dropped.
            (void)reader.read_ubitvar();
            return sink(present);
        }
    }
    internal_fault("field decoder of unknown kind");
}

}  // namespace

FieldValue FieldDecoder::decode(BitReader& reader) const {
    FieldValue out;
    decode_to(*this, reader, [&out](auto v) { out.value.emplace<decltype(v)>(std::move(v)); });
    return out;
}

void FieldDecoder::decode_into(BitReader& reader, FieldValue& out) const {
    decode_to(*this, reader, [&out](auto v) {
        using T = decltype(v);
        if (T* same = std::get_if<T>(&out.value)) {
            *same = std::move(v);
        } else {
            out.value.emplace<T>(std::move(v));
        }
    });
}

}  // namespace trevane
