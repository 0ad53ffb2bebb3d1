#pragma once
// How one field's value is read from entity data: the field's encoding parameters
// (FieldEncoding, VarEncoder), quantized floats (QuantizedFloat) and the value decoder
// chosen for the field when its serializer is built (FieldDecoder).
//
// Floating point: every step is IEEE 754 single precision, round to nearest, in the
// order written; decoded values depend on that order, so the library is built with
// -ffp-contract=off (no fused multiply-add) and the steps are never rearranged. The
// few double-precision steps say so.
//
// Decoding never fails for running out of data: missing bits read as zero. The only
// faults are those of the bit reader (a string over 512 bytes, a fixed 64-bit read
// with fewer than 64 bits left) and a vector dimension no serializer builds.

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "entity/field/value.hpp"
#include "stream/reader/slice.hpp"

namespace trevane {

// The value encoding a field names; its code is the enumerator's value.
enum class VarEncoder : std::uint8_t {
    Coord = 0,
    Simtime = 1,
    Runetime = 2,
    Normal = 3,
    Fixed64 = 4,
    QAnglePitchYaw = 5,
    QAnglePrecise = 6,
    None = 255,
};

// The encoding parameters of one field, as its flattened-serializer record gives them
// (0 and 0.0 when absent).
struct FieldEncoding {
    std::uint32_t encode_flags = 0;
    std::uint32_t bit_count = 0;
    float low_value = 0.0f;
    float high_value = 0.0f;
    VarEncoder encoder = VarEncoder::None;

    bool operator==(const FieldEncoding&) const = default;
};

// Bits of QuantizedFloat::flags (and of FieldEncoding::encode_flags).
namespace QuantizedFloatFlags {
inline constexpr std::uint32_t RoundDown = 1;       // a set flag bit decodes as `low`
inline constexpr std::uint32_t RoundUp = 2;         // a set flag bit decodes as `high`
inline constexpr std::uint32_t EncodeZero = 4;      // a set flag bit decodes as 0.0
inline constexpr std::uint32_t EncodeIntegers = 8;  // whole numbers fall on codes
}  // namespace QuantizedFloatFlags

// A float sent as `bit_count` bits selecting one of evenly spaced values from `low`
// to `high`, optionally preceded by flag bits that stand for low, high or zero. A
// small plain record: preparing one costs arithmetic only.
struct QuantizedFloat {
    // Prepares the parameters; reads nothing and cannot fail.
    //
    // Where the arithmetic leaves the result open:
    // - EncodeIntegers widens bit_count until 2^(bit_count mod 32) exceeds the range.
    //   Since the power cycles with period 32, the search stops after 32 candidates;
    //   a range of 2^31 (a delta above 2^30, or infinite), which no 32-bit power
    //   exceeds, keeps the bit count as given instead of searching forever.
    QuantizedFloat(std::uint32_t encode_flags, std::uint32_t bit_count, float low_value,
                   float high_value);
    explicit QuantizedFloat(const FieldEncoding& e)
        : QuantizedFloat(e.encode_flags, e.bit_count, e.low_value, e.high_value) {}

    // Reads one value.
    //
    // bit_count 32 is a plain float: 32 bits taken as the float's bit pattern, no flag
    // bits. A bit_count of 0 or above 32 cannot select evenly spaced values (there
    // would be one code, whose arithmetic gives NaN, or more codes than 32 bits hold);
    // such an encoding is read as an unquantized float as well: 32 bits, no flag bits.
    float decode(BitReader& reader) const;

    // True when decode reads a plain 32-bit float.
    bool is_plain() const { return bit_count == 0 || bit_count >= 32; }

    std::uint32_t bit_count;
    float low;
    float high;
    float high_low_mul;  // codes per unit of the range (used by the clean-up)
    float decode_mul;    // 1 / (step count - 1)
    float offset;        // the step by which the range was moved (0 when none)
    std::uint32_t flags;

    bool operator==(const QuantizedFloat&) const = default;
};

// How one field's value is read, chosen once per field when its serializer is built.
// A tagged value: the alternatives are the kinds, in their order.
class FieldDecoder {
public:
    enum class Kind : std::uint8_t {
        Boolean,
        String,
        Bytes,
        Signed8,
        Signed16,
        Signed32,
        Unsigned8,
        Unsigned16,
        Unsigned32,
        Vector,
        Unsigned64,
        Float,
        QuantizedFloat,
        QAngle,
        PolymorphicPointer,
    };

    struct Boolean {
        bool operator==(const Boolean&) const = default;
    };
    struct String {
        bool operator==(const String&) const = default;
    };
    struct Bytes {
        bool operator==(const Bytes&) const = default;
    };
    struct Signed8 {
        bool operator==(const Signed8&) const = default;
    };
    struct Signed16 {
        bool operator==(const Signed16&) const = default;
    };
    struct Signed32 {
        bool operator==(const Signed32&) const = default;
    };
    struct Unsigned8 {
        bool operator==(const Unsigned8&) const = default;
    };
    struct Unsigned16 {
        bool operator==(const Unsigned16&) const = default;
    };
    struct Unsigned32 {
        bool operator==(const Unsigned32&) const = default;
    };
    struct Vector {
        FieldEncoding encoding;
        std::uint8_t dimension;  // 2, 3 or 4
        bool operator==(const Vector&) const = default;
    };
    struct Unsigned64 {
        FieldEncoding encoding;
        bool operator==(const Unsigned64&) const = default;
    };
    struct Float {
        FieldEncoding encoding;
        bool operator==(const Float&) const = default;
    };
    struct QuantizedFloat {
        trevane::QuantizedFloat quantized;  // prepared when the field was built
        bool operator==(const QuantizedFloat&) const = default;
    };
    struct QAngle {
        FieldEncoding encoding;
        bool operator==(const QAngle&) const = default;
    };
    struct PolymorphicPointer {
        bool operator==(const PolymorphicPointer&) const = default;
    };

    using Value = std::variant<Boolean, String, Bytes, Signed8, Signed16, Signed32, Unsigned8,
                               Unsigned16, Unsigned32, Vector, Unsigned64, Float, QuantizedFloat,
                               QAngle, PolymorphicPointer>;

    template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, FieldDecoder>) FieldDecoder(T&& v)
        : value(std::forward<T>(v)) {}  // NOLINT: implicit on purpose

    Kind kind() const { return static_cast<Kind>(value.index()); }

    // The decoder of a base type name, compared whole and case-sensitively; every name
    // outside the table (the empty one included) is Unsigned32. The encoding is copied
    // into the kinds that carry one; a "CNetworkedQuantizedFloat" has its quantized
    // float prepared here, once. PolymorphicPointer is never chosen by name.
    static FieldDecoder from_type_name(std::string_view base, const FieldEncoding& encoding);

    // Reads one value and leaves the reader just past its bits. Allocates only for the
    // text of String and Bytes values.
    FieldValue decode(BitReader& reader) const;
    // The same as `out = decode(reader)`, with no FieldValue in between: a value of the
    // kind `out` holds is assigned as its payload. `out` is changed only once the value
    // is read whole, so a fault leaves it as it was.
    void decode_into(BitReader& reader, FieldValue& out) const;

    // The building blocks of decode, by the value's encoding.
    //
    // Bit counts taken from an encoding are read as at most 32 bits: a count above 32
    // reads 32 bits where a count of bits is read, while the divisors 2^n use n mod 32.
    static float decode_float(const FieldEncoding& encoding, BitReader& reader);
    static FieldValue decode_vector(const FieldEncoding& encoding, std::uint8_t dimension,
                                    BitReader& reader);
    static FieldValue::Vector3D decode_normal(BitReader& reader);
    static FieldValue::Vector3D decode_qangle(const FieldEncoding& encoding, BitReader& reader);
    static std::uint64_t decode_u64(const FieldEncoding& encoding, BitReader& reader);
    // The coord value of Coord floats and of QAngles with bit_count 0: 2 to 22 bits.
    static float decode_coord(BitReader& reader);

    bool operator==(const FieldDecoder&) const = default;

    Value value;
};

static_assert(std::variant_size_v<FieldDecoder::Value> == 15);

}  // namespace trevane
