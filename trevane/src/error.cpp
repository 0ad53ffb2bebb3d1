/*
 * Renders every error type of the reader as text in two forms. to_string gives the display text,
 * and debug gives a structural form that names each case and quotes its texts through debug_quote.
 * Each method visits its type's variant with the local overloaded helper, so each alternative
 * needs its own lambda or the visit does not compile. ParserError wraps the inner error types and
 * hands each wrapped case to that error's own method. causes is non-empty only for an observer's
 * failure.
 */
#include "error.hpp"

#include <cstdio>

namespace trevane {

namespace {
// Inherits every lambda it is built from and brings all their call operators into one scope, so
// std::visit resolves the call to the lambda whose parameter matches the held alternative. Class
// template argument deduction on the braced list supplies Ts.
template <class... Ts>
struct overloaded : Ts... {
    using Ts::operator()...;
};
}  // namespace

// Reads bytes as unsigned char so that bytes from 0x80 up compare as large values and are copied
// unchanged, which leaves multi-byte UTF-8 intact. For example, a, tab, b becomes "a\tb" with the
// surrounding quotes and a backslash escape.
std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string DecodeError::to_string() const {
    std::string out = "failed to decode Protobuf message: ";
    // Each stack pair adds "record.field: " in stored order before the description. For example,
    // one pair (M, x) with description "bad" gives "failed to decode Protobuf message: M.x: bad",
    // and an empty stack gives just the prefix and the description.
    for (const auto& [record, field] : stack) {
        out += record;
        out += '.';
        out += field;
        out += ": ";
    }
    out += description;
    return out;
}

std::string DecodeError::debug() const {
    std::string out = "DecodeError { description: " + debug_quote(description) + ", stack: [";
    // The flag puts ", " only between pairs, so an empty stack prints "stack: [] }" and one pair
    // prints no separator.
    bool first = true;
    for (const auto& [record, field] : stack) {
        if (!first) out += ", ";
        first = false;
        out += "(" + debug_quote(record) + ", " + debug_quote(field) + ")";
    }
    out += "] }";
    return out;
}

std::string StringTableError::to_string() const {
    return std::visit(
        overloaded{
            [](const TableNotFoundById& e) {
                // Ids are printed in decimal, including negative ones, so id -1 reads "... given
                // id -1".
                return std::string("String table not found for the given id ") + std::to_string(e.id);
            },
            [](const TableNotFoundByName& e) {
                return "String table not found for the given name " + e.name;
            },
            [](const RowNotFoundByIndex& e) {
                // The table's name follows in parentheses without quotes: index 5 of table t gives
                // "String table entry not found for the given index 5 (t)".
                return std::string("String table entry not found for the given index ") + std::to_string(e.index) + std::string(" (") + e.table + std::string(")");
            },
        },
        value);
}

std::string StringTableError::debug() const {
    return std::visit(
        overloaded{
            [](const TableNotFoundById& e) { return std::string("TableNotFoundById(") + std::to_string(e.id) + std::string(")"); },
            [](const TableNotFoundByName& e) {
                return "TableNotFoundByName(" + debug_quote(e.name) + ")";
            },
            [](const RowNotFoundByIndex& e) {
                return std::string("RowNotFoundByIndex(") + std::to_string(e.index) + std::string(", ") + debug_quote(e.table) + std::string(")");
            },
        },
        value);
}

std::string ClassError::to_string() const {
    return std::visit(
        overloaded{
            [](const ClassNotFoundById& e) {
                return std::string("Class not found for the given id ") + std::to_string(e.id);
            },
            [](const ClassNotFoundByName& e) {
                return "Class not found for the given name " + e.name;
            },
        },
        value);
}

std::string ClassError::debug() const {
    return std::visit(
        overloaded{
            [](const ClassNotFoundById& e) { return std::string("ClassNotFoundById(") + std::to_string(e.id) + std::string(")"); },
            [](const ClassNotFoundByName& e) {
                return "ClassNotFoundByName(" + debug_quote(e.name) + ")";
            },
        },
        value);
}

// The variant has one alternative, so std::get picks it directly. The display text is the bare
// name, and EntityError's FieldPathNotFound puts its own prefix in front of it.
std::string FieldPathError::to_string() const { return std::get<NoFieldPath>(value).name; }

std::string FieldPathError::debug() const {
    return "NoFieldPath(" + debug_quote(std::get<NoFieldPath>(value).name) + ")";
}

std::string EntityError::to_string() const {
    return std::visit(
        overloaded{
            [](const IndexNotFound& e) {
                return std::string("No entities found at index ") + std::to_string(e.index);
            },
            [](const HandleNotFound& e) {
                return std::string("No entities found for handle ") + std::to_string(e.handle);
            },
            [](const ClassIdNotFound& e) {
                return std::string("No entities found for class with id ") + std::to_string(e.id);
            },
            [](const ClassNameNotFound& e) {
                return "No entities found for class with name " + e.name;
            },
            [](const PropertyNameNotFound& e) {
                // Class name and field path are appended unquoted inside the parentheses, so an
                // empty field path shows as "FieldPath: )".
                return "No property found for name " + e.name + " (Class: " + e.class_name +
                       ", FieldPath: " + e.field_path + ")";
            },
            [](const FieldPathNotFound& e) {
                // Adds a prefix to the nested error's bare name: a FieldPathError for name p reads
                // "No field path for given name p".
                return "No field path for given name " + e.error.to_string();
            },
        },
        value);
}

std::string EntityError::debug() const {
    return std::visit(
        overloaded{
            [](const IndexNotFound& e) { return std::string("IndexNotFound(") + std::to_string(e.index) + std::string(")"); },
            [](const HandleNotFound& e) { return std::string("HandleNotFound(") + std::to_string(e.handle) + std::string(")"); },
            [](const ClassIdNotFound& e) { return std::string("ClassIdNotFound(") + std::to_string(e.id) + std::string(")"); },
            [](const ClassNameNotFound& e) {
                return "ClassNameNotFound(" + debug_quote(e.name) + ")";
            },
            [](const PropertyNameNotFound& e) {
                return "PropertyNameNotFound(" + debug_quote(e.name) + ", " +
                       debug_quote(e.class_name) + ", " + debug_quote(e.field_path) + ")";
            },
            [](const FieldPathNotFound& e) {
                // Nests the inner error's debug form unquoted, giving
                // "FieldPathNotFound(NoFieldPath(\"p\"))".
                return "FieldPathNotFound(" + e.error.debug() + ")";
            },
        },
        value);
}

std::string FieldValueError::to_string() const {
    // std::get on the only alternative. The two type names are joined unquoted.
    const auto& e = std::get<ConversionError>(value);
    return "Cannot convert " + e.from + " into " + e.to;
}

std::string FieldValueError::debug() const {
    const auto& e = std::get<ConversionError>(value);
    return "ConversionError(" + debug_quote(e.from) + ", " + debug_quote(e.to) + ")";
}

std::string GameEventError::to_string() const {
    return std::visit(
        overloaded{
            [](const UnknownKey& e) { return "Unknown key: " + e.key; },
            [](const ConversionError& e) { return "Conversion error: " + e.from + " -> " + e.to; },
        },
        value);
}

std::string GameEventError::debug() const {
    return std::visit(
        overloaded{
            [](const UnknownKey& e) { return "UnknownKey(" + debug_quote(e.key) + ")"; },
            [](const ConversionError& e) {
                return "ConversionError(" + debug_quote(e.from) + ", " + debug_quote(e.to) + ")";
            },
        },
        value);
}

// Wrapped errors return their inner text with no prefix, so a StringTable case reads the same as
// the bare StringTableError. An ObserverError shows only its message; its causes come from
// causes().
std::string ParserError::to_string() const {
    return std::visit(
        overloaded{
            [](const ProtobufDecode& e) { return e.error.to_string(); },
            [](const UnknownEnumValue& e) {
                return std::string("unknown enumeration value ") + std::to_string(e.value);
            },
            [](const SnapDecompress& e) { return e.error.to_string(); },
            [](const StringTable& e) { return e.error.to_string(); },
            [](const Class& e) { return e.error.to_string(); },
            [](const Entity& e) { return e.error.to_string(); },
            [](const FieldValue& e) { return e.error.to_string(); },
            [](const GameEvent& e) { return e.error.to_string(); },
            [](const ObserverError& e) { return e.error.message; },
            [](const ReplayEncodingError&) { return std::string("Wrong CDemoFileInfo offset"); },
            [](const MissingStringTableRewriteState& e) {
                return std::string("Missing rewrite state for string table ") + std::to_string(e.table_id);
            },
            [](const WrongMagic&) { return std::string("Supports only Source 2 replays"); },
            [](const IoError& e) { return "IO error: " + e.text; },
        },
        value_);
}

std::vector<std::string> ParserError::causes() const {
    // Returns a copy of the observer's cause list; every other case has no causes and gives an
    // empty vector.
    if (const auto* e = std::get_if<ObserverError>(&value_)) return e->error.causes;
    return {};
}

std::string ParserError::debug() const {
    return std::visit(
        overloaded{
            [](const ProtobufDecode& e) { return "ProtobufDecode(" + e.error.debug() + ")"; },
            [](const UnknownEnumValue& e) {
                return std::string("UnknownEnumValue(") + std::to_string(e.value) + std::string(")");
            },
            [](const SnapDecompress& e) { return "SnapDecompress(" + e.error.debug() + ")"; },
            [](const StringTable& e) { return "StringTable(" + e.error.debug() + ")"; },
            [](const Class& e) { return "Class(" + e.error.debug() + ")"; },
            [](const Entity& e) { return "Entity(" + e.error.debug() + ")"; },
            [](const FieldValue& e) { return "FieldValue(" + e.error.debug() + ")"; },
            [](const GameEvent& e) { return "GameEvent(" + e.error.debug() + ")"; },
            [](const ObserverError& e) {
                // Quotes only the observer's message; the causes do not appear in the debug form.
                return "ObserverError(" + debug_quote(e.error.message) + ")";
            },
            [](const ReplayEncodingError&) { return std::string("ReplayEncodingError"); },
            [](const MissingStringTableRewriteState& e) {
                return std::string("MissingStringTableRewriteState { table_id: ") + std::to_string(e.table_id) + std::string(" }");
            },
            [](const WrongMagic&) { return std::string("WrongMagic"); },
            [](const IoError& e) { return "IoError(" + debug_quote(e.text) + ")"; },
        },
        value_);
}

}  // namespace trevane
