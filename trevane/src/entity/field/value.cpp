/*
 * Compares String texts, whichever of their two forms they hold, and builds the diagnostic form of
 * a FieldValue. to_string takes the case name from a table indexed by the variant's index. It then
 * formats the payload with one helper per kind: quoted and escaped text, floats that always read
 * back as floats, and bracketed vectors.
 */
#include "entity/field/value.hpp"

#include <charconv>
#include <cstdio>

namespace trevane {

bool FieldText::operator==(std::string_view other) const {
    // For a zero run, the other text must be exactly zeros_ bytes, all NUL. For example, a run of
    // 3 matches "\0\0\0" but not "\0\0" or "\0a\0".
    if (zeros_ == 0) return text_ == other;
    return other.size() == zeros_ && other.find_first_not_of('\0') == std::string_view::npos;
}

bool FieldText::operator==(const FieldText& other) const {
    // Whenever one side owns bytes, the string_view form compares them, so a zero run is never
    // materialised. Two zero runs compare by length alone.
    if (other.zeros_ == 0) return *this == std::string_view(other.text_);
    if (zeros_ == 0) return other == std::string_view(text_);
    return zeros_ == other.zeros_;
}

namespace {

// Shortest text that reads back as the same float, always with a decimal point or an
// exponent so that it reads as a float ("1.0", not "1").
void append_float(std::string& out, float v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    out += text;
    // to_chars writes 1.0f as "1", which holds none of these characters, so ".0" is added. "2.5",
    // "1e+20", "nan" and "-inf" are left as they are.
    if (text.find_first_of(".eninf") == std::string_view::npos) out += ".0";
}

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char esc[16];
                    std::snprintf(esc, sizeof esc, "\\u{%x}", c);
                    out += esc;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

template <std::size_t N>
void append_vector(std::string& out, const std::array<float, N>& v) {
    out += '[';
    for (std::size_t i = 0; i < N; ++i) {
        if (i != 0) out += ", ";
        append_float(out, v[i]);
    }
    out += ']';
}

// The order must match the variant's alternatives, since value.index() selects the name.
constexpr const char* kCaseNames[] = {
    "Boolean",  "String",   "Float",    "Vector2D",  "Vector3D",   "Vector4D",   "Signed8",
    "Signed16", "Signed32", "Signed64", "Unsigned8", "Unsigned16", "Unsigned32", "Unsigned64",
};

}  // namespace

std::string FieldValue::to_string() const {
    std::string out = kCaseNames[value.index()];
    out += '(';
    std::visit(
        [&out]<class T>(const T& v) {
            if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, FieldText>) {
                // A long zero run is summarised: it may stand for gigabytes.
                if (v.is_zero_run() && v.size() > 64) {
                    out += std::to_string(v.size()) + " zero bytes";
                } else {
                    append_quoted(out, v.to_string());
                }
            } else if constexpr (std::is_same_v<T, float>) {
                append_float(out, v);
            } else if constexpr (std::is_same_v<T, Vector2D> || std::is_same_v<T, Vector3D> ||
                                 std::is_same_v<T, Vector4D>) {
                append_vector(out, v);
            } else {
                // The 8-bit integers promote to int here, so they print as numbers, not
                // characters.
                out += std::to_string(v);
            }
        },
        value);
    out += ')';
    return out;
}

}  // namespace trevane
