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

float FieldDecoder::decode_coord(BitReader& reader) {
    const bool has_int = reader.read_bool();
    const bool has_frac = reader.read_bool();
    if (!has_int && !has_frac) return 0.0f;
    const bool negative = reader.read_bool();
    const float integer = has_int ? static_cast<float>(reader.read_bits(14) + 1) : 0.0f;
    const float fraction = has_frac ? static_cast<float>(reader.read_bits(5)) * 0.03125f : 0.0f;
    const float v = integer + fraction;
    return negative ? -v : v;
}

float FieldDecoder::decode_float(const FieldEncoding& encoding, BitReader& reader) {
    switch (encoding.encoder) {
        case VarEncoder::Coord:
            return decode_coord(reader);
        case VarEncoder::Simtime:
            return static_cast<float>(reader.read_varint32()) / 30.0f;
        case VarEncoder::Runetime:
            return std::bit_cast<float>(reader.read_bits(read_width(encoding.bit_count)));
        default:
            break;
    }
    // Checked first so that plain floats, the common case, prepare nothing.
    if (encoding.bit_count == 32) return plain_float(reader);
    return trevane::QuantizedFloat(encoding).decode(reader);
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

FieldValue FieldDecoder::decode_vector(const FieldEncoding& encoding, std::uint8_t dimension,
                                       BitReader& reader) {
    if (dimension == 3 && encoding.encoder == VarEncoder::Normal) return decode_normal(reader);
    switch (dimension) {
        case 2: {
            const float x = decode_float(encoding, reader);
            const float y = decode_float(encoding, reader);
            return FieldValue::Vector2D{x, y};
        }
        case 3: {
            const float x = decode_float(encoding, reader);
            const float y = decode_float(encoding, reader);
            const float z = decode_float(encoding, reader);
            return FieldValue::Vector3D{x, y, z};
        }
        case 4: {
            const float x = decode_float(encoding, reader);
            const float y = decode_float(encoding, reader);
            const float z = decode_float(encoding, reader);
            const float w = decode_float(encoding, reader);
            return FieldValue::Vector4D{x, y, z, w};
        }
        default:
            internal_fault("vector field of dimension " + std::to_string(dimension));
    }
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
            if (has[i]) v[i] = decode_coord(reader);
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

}  // namespace

FieldValue FieldDecoder::decode(BitReader& reader) const {
    switch (kind()) {
        case Kind::Boolean:
            return reader.read_bool();
        case Kind::String:
            return FieldText(reader.read_string());
        case Kind::Bytes:
            return read_bytes_text(reader);
        case Kind::Signed8:
            return static_cast<std::int8_t>(reader.read_signed_varint32());
        case Kind::Signed16:
            return static_cast<std::int16_t>(reader.read_signed_varint32());
        case Kind::Signed32:
            return reader.read_signed_varint32();
        case Kind::Unsigned8:
            return static_cast<std::uint8_t>(reader.read_varint32());
        case Kind::Unsigned16:
            return static_cast<std::uint16_t>(reader.read_varint32());
        case Kind::Unsigned32:
            return reader.read_varint32();
        case Kind::Vector: {
            const auto& v = *std::get_if<Vector>(&value);
            return decode_vector(v.encoding, v.dimension, reader);
        }
        case Kind::Unsigned64:
            return decode_u64(std::get_if<Unsigned64>(&value)->encoding, reader);
        case Kind::Float:
            return decode_float(std::get_if<Float>(&value)->encoding, reader);
        case Kind::QuantizedFloat:
            return std::get_if<QuantizedFloat>(&value)->quantized.decode(reader);
        case Kind::QAngle:
            return decode_qangle(std::get_if<QAngle>(&value)->encoding, reader);
        case Kind::PolymorphicPointer: {
            const bool present = reader.read_bool();
            // The type number that follows is read whatever the bit was, and dropped.
            (void)reader.read_ubitvar();
            return present;
        }
    }
    internal_fault("field decoder of unknown kind");
}

}  // namespace trevane
