#pragma once
// FieldValue: the decoded value of one entity field, as FieldDecoder::decode yields it
// and the field state keeps it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace trevane {

// The text of a String value: owned UTF-8, normally held as its bytes.
//
// A Bytes field whose length runs past the end of the data reads as that many zero
// bytes, i.e. that many U+0000 characters. The length comes from the recording and may
// reach 4,294,967,295, so such a run is kept as its length alone ("a zero run") and
// never allocated. Both forms compare by content: a zero run of 3 equals "\0\0\0".
class FieldText {
public:
    FieldText() = default;
    FieldText(std::string text) : text_(std::move(text)) {}  // NOLINT: implicit on purpose
    FieldText(const char* text) : text_(text) {}             // NOLINT

    static FieldText zeros(std::uint32_t count) {
        FieldText t;
        t.zeros_ = count;
        return t;
    }

    // Number of bytes of the text, a zero run included.
    std::uint64_t size() const { return zeros_ != 0 ? zeros_ : text_.size(); }
    bool is_zero_run() const { return zeros_ != 0; }

    // The owned bytes. Empty for a zero run: check is_zero_run() or use to_string().
    std::string_view view() const { return text_; }

    // The whole text; a zero run is materialised here (allocating size() bytes).
    std::string to_string() const { return zeros_ != 0 ? std::string(zeros_, '\0') : text_; }

    bool operator==(std::string_view other) const;
    bool operator==(const FieldText& other) const;

private:
    std::string text_;
    std::uint32_t zeros_ = 0;  // nonzero: the text is this many zero bytes, text_ empty
};

class FieldValue {
public:
    // The cases, in their order; Kind's value is the variant index.
    enum class Kind : std::uint8_t {
        Boolean,
        String,
        Float,
        Vector2D,
        Vector3D,
        Vector4D,
        Signed8,
        Signed16,
        Signed32,
        Signed64,  // no decoder yields it
        Unsigned8,
        Unsigned16,
        Unsigned32,
        Unsigned64,
    };

    using Vector2D = std::array<float, 2>;
    using Vector3D = std::array<float, 3>;
    using Vector4D = std::array<float, 4>;
    using Value = std::variant<bool, FieldText, float, Vector2D, Vector3D, Vector4D, std::int8_t,
                               std::int16_t, std::int32_t, std::int64_t, std::uint8_t,
                               std::uint16_t, std::uint32_t, std::uint64_t>;

    // Each payload type names its case: FieldValue(std::uint8_t{4}) is Unsigned8(4).
    template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, FieldValue>) FieldValue(T&& v)
        : value(std::forward<T>(v)) {}  // NOLINT: implicit on purpose
    // A literal is text, not the Boolean its pointer would convert to.
    FieldValue(const char* text) : value(FieldText(text)) {}  // NOLINT
    FieldValue() : value(false) {}

    Kind kind() const { return static_cast<Kind>(value.index()); }

    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }

    // Diagnostic form: the case name and the payload in parentheses, vectors as
    // bracketed lists: "Unsigned8(4)", "String(\"abc\")", "Vector2D([1.0, -0.5])".
    std::string to_string() const;

    // The same as `*this = std::move(other)`. A value of the kind it replaces, that
    // of nearly every entity update, is assigned as its payload type without the
    // variant's dispatch through a table of functions.
    void replace(FieldValue&& other) {
        replace_same(other, std::make_index_sequence<std::variant_size_v<Value>>{});
    }

    bool operator==(const FieldValue&) const = default;

    Value value;

private:
    template <std::size_t... I>
    void replace_same(FieldValue& other, std::index_sequence<I...>) {
        const std::size_t k = other.value.index();
        if (k != value.index()) {
            value = std::move(other.value);
            return;
        }
        ((k == I ? (void)(*std::get_if<I>(&value) = std::move(*std::get_if<I>(&other.value)))
                 : void()),
         ...);
    }
};

static_assert(std::variant_size_v<FieldValue::Value> == 14);

}  // namespace trevane
