#pragma once
// The demo reader's one error type, ParserError, with its inner enumerations, and
// DecodeError, the failure of one message-record decode.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "compress/snappy.hpp"

namespace trevane {

// One record decode that failed: what failed, and the (record, field) pairs it
// passed through on its way out, innermost first. Names are static schema texts.
struct DecodeError {
    std::string description;
    std::vector<std::pair<std::string_view, std::string_view>> stack;

    std::string to_string() const;  // "failed to decode Protobuf message: ..."
    std::string debug() const;
};

// An observer's own error: its text and the texts of the errors beneath it,
// nearest first. The parser carries it unchanged.
struct ObserverFailure {
    std::string message;
    std::vector<std::string> causes;
};

struct StringTableError {
    struct TableNotFoundById { std::int32_t id; };
    struct TableNotFoundByName { std::string name; };
    struct RowNotFoundByIndex { std::int32_t index; std::string table; };
    std::variant<TableNotFoundById, TableNotFoundByName, RowNotFoundByIndex> value;

    std::string to_string() const;
    std::string debug() const;
};

struct ClassError {
    struct ClassNotFoundById { std::int32_t id; };
    struct ClassNotFoundByName { std::string name; };
    std::variant<ClassNotFoundById, ClassNotFoundByName> value;

    std::string to_string() const;
    std::string debug() const;
};

struct FieldPathError {
    struct NoFieldPath { std::string name; };
    std::variant<NoFieldPath> value;

    std::string to_string() const;
    std::string debug() const;
};

struct EntityError {
    struct IndexNotFound { std::uint64_t index; };
    struct HandleNotFound { std::uint64_t handle; };
    struct ClassIdNotFound { std::int32_t id; };
    struct ClassNameNotFound { std::string name; };
    struct PropertyNameNotFound { std::string name, class_name, field_path; };
    struct FieldPathNotFound { FieldPathError error; };
    std::variant<IndexNotFound, HandleNotFound, ClassIdNotFound, ClassNameNotFound,
                 PropertyNameNotFound, FieldPathNotFound>
        value;

    std::string to_string() const;
    std::string debug() const;
};

struct FieldValueError {
    struct ConversionError { std::string from, to; };
    std::variant<ConversionError> value;

    std::string to_string() const;
    std::string debug() const;
};

struct GameEventError {
    struct UnknownKey { std::string key; };
    struct ConversionError { std::string from, to; };
    std::variant<UnknownKey, ConversionError> value;

    std::string to_string() const;
    std::string debug() const;
};

class ParserError {
public:
    struct ProtobufDecode { DecodeError error; };
    struct UnknownEnumValue { std::int32_t value; };
    struct SnapDecompress { snappy::SnapError error; };
    struct StringTable { StringTableError error; };
    struct Class { ClassError error; };
    struct Entity { EntityError error; };
    struct FieldValue { FieldValueError error; };
    struct GameEvent { GameEventError error; };
    struct ObserverError { ObserverFailure error; };
    struct ReplayEncodingError {};
    struct MissingStringTableRewriteState { std::uint64_t table_id; };
    struct WrongMagic {};
    struct IoError { std::string text; };

    using Value = std::variant<ProtobufDecode, UnknownEnumValue, SnapDecompress, StringTable,
                               Class, Entity, FieldValue, GameEvent, ObserverError,
                               ReplayEncodingError, MissingStringTableRewriteState, WrongMagic,
                               IoError>;

    template <class Case>
        requires std::is_constructible_v<Value, Case&&>
    ParserError(Case&& c) : value_(std::forward<Case>(c)) {}  // NOLINT: implicit by design

    const Value& value() const { return value_; }
    template <class Case>
    const Case* get_if() const { return std::get_if<Case>(&value_); }

    // The display text, as the application's report shows it.
    std::string to_string() const;
    // The errors beneath this one, nearest first; only ObserverError has any.
    std::vector<std::string> causes() const;
    // For diagnostics only.
    std::string debug() const;

private:
    Value value_;
};

// Debug form of a text: double quotes, with escapes.
std::string debug_quote(std::string_view text);

}  // namespace trevane
