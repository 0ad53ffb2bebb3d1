/*
 * Each test builds a ParserError straight from one of its case structs and checks one of its three
 * text forms. `to_string` gives a one-line message, including for errors nested inside string
 * table, class, entity, field value and game event errors. `causes` returns the underlying
 * messages, and `debug` names the case and prints its payload. A decode error's context pairs are
 * joined into the message before the decoder's own text.
 */
#include "error.hpp"

#include <gtest/gtest.h>

namespace trevane {
namespace {

// One row of the table: an error and the exact text its `to_string` must return.
struct DisplayCase {
    ParserError error;
    const char* text;
};

TEST(ParserErrorDisplay, EveryCaseHasItsText) {
    // The second row casts the unsigned literal 4294967231 to int32, which wraps to 4294967231 −
    // 4294967296 = −65, so it checks that the value prints signed.
    const DisplayCase cases[] = {
        {ParserError::UnknownEnumValue{20}, "unknown enumeration value 20"},
        {ParserError::UnknownEnumValue{static_cast<std::int32_t>(4294967231u)},
         "unknown enumeration value -65"},
        {ParserError::SnapDecompress{{snappy::SnapError::Kind::Empty}},
         "snappy: corrupt input (empty)"},
        {ParserError::StringTable{{StringTableError::TableNotFoundByName{"userinfo"}}},
         "String table not found for the given name userinfo"},
        {ParserError::StringTable{{StringTableError::TableNotFoundById{-3}}},
         "String table not found for the given id -3"},
        {ParserError::StringTable{{StringTableError::RowNotFoundByIndex{7, "t"}}},
         "String table entry not found for the given index 7 (t)"},
        {ParserError::Class{{ClassError::ClassNotFoundById{5}}}, "Class not found for the given id 5"},
        {ParserError::Class{{ClassError::ClassNotFoundByName{"C"}}},
         "Class not found for the given name C"},
        {ParserError::Entity{{EntityError::IndexNotFound{9}}}, "No entities found at index 9"},
        {ParserError::Entity{{EntityError::HandleNotFound{9}}}, "No entities found for handle 9"},
        {ParserError::Entity{{EntityError::ClassIdNotFound{-1}}},
         "No entities found for class with id -1"},
        {ParserError::Entity{{EntityError::ClassNameNotFound{"C"}}},
         "No entities found for class with name C"},
        {ParserError::Entity{{EntityError::PropertyNameNotFound{"p", "C", "1/2"}}},
         "No property found for name p (Class: C, FieldPath: 1/2)"},
        {ParserError::Entity{{EntityError::FieldPathNotFound{{FieldPathError::NoFieldPath{"m"}}}}},
         "No field path for given name m"},
        {ParserError::FieldValue{{FieldValueError::ConversionError{"a", "b"}}},
         "Cannot convert a into b"},
        {ParserError::GameEvent{{GameEventError::UnknownKey{"k"}}}, "Unknown key: k"},
        {ParserError::GameEvent{{GameEventError::ConversionError{"a", "b"}}},
         "Conversion error: a -> b"},
        {ParserError::ObserverError{{"x", {"y"}}}, "x"},
        {ParserError::ReplayEncodingError{}, "Wrong CDemoFileInfo offset"},
        {ParserError::MissingStringTableRewriteState{4}, "Missing rewrite state for string table 4"},
        {ParserError::WrongMagic{}, "Supports only Source 2 replays"},
        {ParserError::IoError{"Is a directory (os error 21)"},
         "IO error: Is a directory (os error 21)"},
    };
    // EXPECT_EQ does not stop the loop, so a row that fails still lets every later row be checked.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.text);
    }
}

TEST(ParserErrorDisplay, DecodeErrorListsContextInnermostFirst) {
    // The context runs from the innermost message out: round_start_ticks of CCsGameInfo sits in
    // the cs field of CGameInfo, which sits in the game_info field of CDemoFileInfo.
    DecodeError e{"invalid wire type: SixtyFourBit (expected Varint)",
                  {{"CCsGameInfo", "round_start_ticks"},
                   {"CGameInfo", "cs"},
                   {"CDemoFileInfo", "game_info"}}};
    // The text is the fixed prefix, then each pair as Type.field followed by ": " in list order,
    // then the decoder's message last.
    EXPECT_EQ(ParserError(ParserError::ProtobufDecode{e}).to_string(),
              "failed to decode Protobuf message: CCsGameInfo.round_start_ticks: CGameInfo.cs: "
              "CDemoFileInfo.game_info: invalid wire type: SixtyFourBit (expected Varint)");
}

TEST(ParserErrorSource, OnlyObserverErrorHasCauses) {
    // The observer case's second member, {"y"}, is what `causes` returns; its first member, "x",
    // is the display text, as in the table above.
    EXPECT_EQ(ParserError(ParserError::ObserverError{{"x", {"y"}}}).causes(),
              std::vector<std::string>{"y"});
    // Decode context appears only in the display text, never as causes, so even this case gives an
    // empty list.
    EXPECT_TRUE(ParserError(ParserError::ProtobufDecode{{"invalid varint", {}}}).causes().empty());
    EXPECT_TRUE(ParserError(ParserError::WrongMagic{}).causes().empty());
}

TEST(ParserErrorDebug, NamesTheCaseAndItsPayload) {
    EXPECT_EQ(ParserError(ParserError::WrongMagic{}).debug(), "WrongMagic");
    // A case with a named field prints it as `{ table_id: 3 }`; a case with no payload prints its
    // name alone.
    EXPECT_EQ(ParserError(ParserError::MissingStringTableRewriteState{3}).debug(),
              "MissingStringTableRewriteState { table_id: 3 }");
    // The string payload a"b is printed in quotes with its inner quote escaped.
    EXPECT_EQ(ParserError(ParserError::IoError{"a\"b"}).debug(), "IoError(\"a\\\"b\")");
}

}  // namespace
}  // namespace trevane
