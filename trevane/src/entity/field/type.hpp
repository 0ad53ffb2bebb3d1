#pragma once
// FieldType: a field's type text, parsed: a base name, optionally with a generic
// argument between "<" and ">", an array count between "[" and "]", or a pointer mark.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace trevane {

struct FieldType {
    // Parses a type text. Never fails for a reason of the text's content, except that
    // a "[" without a "]" after it, or a "<" without a ">" after it (at any level),
    // is an internal fault. Generic arguments are parsed level by level in a loop, so
    // nesting as deep as the text allows costs no stack.
    static FieldType parse(std::string_view text);

    FieldType() = default;
    FieldType(FieldType&&) = default;
    FieldType& operator=(FieldType&&) = default;
    // Releases the generic chain iteratively: it can be as deep as the text was long.
    ~FieldType();

    // The base type name, trimmed of white space ("char" without a count is "uint8").
    std::string base;
    // The parsed generic argument, when the text has one.
    std::unique_ptr<FieldType> generic;
    // The array count: a decimal number or a named constant; 0 when there is none or
    // it does not read.
    std::int32_t count = 0;
    // A trailing "*", or one of the component types that are pointers by name.
    bool pointer = false;
};

}  // namespace trevane
