#pragma once
// The layout of networked classes, as SendTables describes them: a Serializer is an
// ordered list of shared Fields; a Field has its parsed type, its FieldModel (how a
// field path continues below it) and its FieldDecoder (how its own value is read).
//
// Sharing: one Field object stands for one flattened field index of one SendTables
// command, in every serializer of that command that lists the index (and as often as
// it is listed). Serializers are shared by Context::serializers, the classes that use
// them and the fields that nest them. Everything here is immutable once built.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "entity/field/decoder.hpp"
#include "entity/field/type.hpp"

namespace trevane {

class Serializer;
struct Field;

// How a field path continues below a field. A tagged value: the alternatives in order.
struct FieldModel {
    // One value, read with Field::decoder.
    struct Simple {
        bool operator==(const Simple&) const = default;
    };
    // An array whose length the type fixes; every element is read with Field::decoder.
    struct FixedArray {
        bool operator==(const FixedArray&) const = default;
    };
    // The field's own value is the element count (Field::decoder); one more path
    // component selects an element, read with `element`.
    struct VariableArray {
        FieldDecoder element;
        bool operator==(const VariableArray&) const = default;
    };
    // The field's own value is the element count (Field::decoder); further components
    // select an element and then a field of `serializer`. Never null.
    struct NestedTable {
        std::shared_ptr<const Serializer> serializer;
        bool operator==(const NestedTable&) const = default;
    };
    // The field's own value says whether the record is there (Field::decoder); further
    // components select a field of `serializer`. Never null.
    struct Pointer {
        std::shared_ptr<const Serializer> serializer;
        bool operator==(const Pointer&) const = default;
    };

    enum class Kind : std::uint8_t { Simple, FixedArray, VariableArray, NestedTable, Pointer };
    using Value = std::variant<Simple, FixedArray, VariableArray, NestedTable, Pointer>;

    template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, FieldModel>) FieldModel(T&& v)
        : value(std::forward<T>(v)) {}  // NOLINT: implicit on purpose

    Kind kind() const { return static_cast<Kind>(value.index()); }

    // The nested serializer of a NestedTable or Pointer; null for the other models.
    const Serializer* nested() const;

    bool operator==(const FieldModel&) const = default;

    Value value;
};

// One flattened field. Entity decoding reads only `decoder` and `model`; the rest is
// there for observers.
struct Field {
    Field(FieldDecoder decoder, FieldModel model, std::string var_name,
          std::shared_ptr<const FieldType> field_type, std::shared_ptr<const std::string> send_node)
        : decoder(std::move(decoder)),
          model(std::move(model)),
          var_name(std::move(var_name)),
          field_type(std::move(field_type)),
          send_node(std::move(send_node)) {}

    // The field's own value: a plain value, the element count of an array or nested
    // table, the presence flag of a pointer.
    FieldDecoder decoder;
    FieldModel model;
    // Empty when the record names none.
    std::string var_name;
    std::shared_ptr<const FieldType> field_type;
    // Null when the record gives none, or gives "" or "(root)". Fields of one command
    // with the same send-node symbol share the one text.
    std::shared_ptr<const std::string> send_node;
};

using FieldList = std::vector<std::shared_ptr<const Field>>;

class Serializer {
public:
    // An empty layout (also the placeholder of the default entity slots).
    Serializer() = default;
    explicit Serializer(FieldList fields) : fields(std::move(fields)) {}
    Serializer(const Serializer&) = delete;
    Serializer& operator=(const Serializer&) = delete;
    // Releases nested serializers without recursing: a recording can chain serializers
    // through their fields as deep as it has serializers (a name replaced over and over
    // while each replacement nests the one before).
    ~Serializer();

    // The decoder of the value at a field path. `fields` is the class serializer's
    // list; the path is components[0..last], each read as an unsigned 16-bit index.
    // [a] reads field a's own value, [a, e] element e of a variable array (with the
    // element decoder) or of a fixed array, [a, e, b] field b of element e of a nested
    // table, [a, b] field b under a pointer; deeper paths repeat these rules, and a
    // path longer than they use reads with the decoder of the last field reached.
    // An index beyond its field list, or `last` above 6, is an internal fault.
    static const FieldDecoder& find_decoder(std::span<const std::shared_ptr<const Field>> fields,
                                            std::span<const std::int16_t, 7> components,
                                            std::uint64_t last);

    // In order of the serializer's field indices; the first path component indexes it.
    FieldList fields;
};

}  // namespace trevane
