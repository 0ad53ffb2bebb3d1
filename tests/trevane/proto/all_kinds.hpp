/*
 * Declares a hand-built record with one field of each decoder kind, both singular and repeated,
 * plus a nested record and a list of itself, for tests that need every decoding path in one type.
 * Each struct publishes a record name and a constexpr field table. Each entry of that table binds
 * a field number, a kind, a member and a display name, and the decoder fills the members through
 * these. Defaulted equality lets tests compare whole decoded results.
 */
#pragma once
// A test-only record with one field of every kind, singular and repeated, and a recursive
// field; its twin is xcheck.AllKinds in tests/proto/records.proto.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "proto/decoder.hpp"

namespace trevane::proto::test_only {

struct AllKinds {
    // Leaf gives the singular Message field 10 a small record of its own to decode into.
    struct Leaf {
        std::optional<std::int32_t> value;

        static constexpr std::string_view record_name = "Leaf";
        static constexpr auto field_table() {
            return std::tuple{field<Kind::Int32, &Leaf::value>(1, "value")};
        }
        bool operator==(const Leaf&) const = default;
    };

    // Singular fields are optionals, so an absent field stays distinct from one sent with a zero
    // value. Repeated fields are vectors that start empty.
    std::optional<std::int32_t> i32;
    std::optional<std::int32_t> s32;
    std::optional<std::uint32_t> u32;
    std::optional<std::uint64_t> u64;
    // Fixed64 fills a 64-bit unsigned member, like u64, but the value is read as eight raw bytes
    // rather than as a varint.
    std::optional<std::uint64_t> f64;
    std::optional<bool> flag;
    std::optional<float> real;
    std::optional<std::string> text;
    std::optional<std::vector<std::uint8_t>> blob;
    std::optional<Leaf> leaf;
    std::vector<std::int32_t> r_i32;
    std::vector<std::int32_t> r_s32;
    std::vector<std::uint32_t> r_u32;
    std::vector<std::uint64_t> r_u64;
    std::vector<std::uint64_t> r_f64;
    std::vector<bool> r_flag;
    std::vector<float> r_real;
    std::vector<std::string> r_text;
    std::vector<std::vector<std::uint8_t>> r_blob;
    // children makes the record recursive, so tests can nest it to any depth through field 20.
    std::vector<AllKinds> children;
    // Numbers 70 and 536870911 sit far past the contiguous run 1–20. 536870911 is 2^29 − 1, the
    // largest field number Protobuf allows.
    std::optional<std::int32_t> beyond_index;
    std::optional<std::uint32_t> highest;

    static constexpr std::string_view record_name = "AllKinds";
    static constexpr auto field_table() {
        using R = AllKinds;
        return std::tuple{
            field<Kind::Int32, &R::i32>(1, "i32"),
            field<Kind::SInt32, &R::s32>(2, "s32"),
            field<Kind::UInt32, &R::u32>(3, "u32"),
            field<Kind::UInt64, &R::u64>(4, "u64"),
            field<Kind::Fixed64, &R::f64>(5, "f64"),
            field<Kind::Bool, &R::flag>(6, "flag"),
            field<Kind::Float, &R::real>(7, "real"),
            field<Kind::String, &R::text>(8, "text"),
            field<Kind::Bytes, &R::blob>(9, "blob"),
            field<Kind::Message, &R::leaf>(10, "leaf"),
            field<Kind::Int32, &R::r_i32>(11, "r_i32"),
            field<Kind::SInt32, &R::r_s32>(12, "r_s32"),
            field<Kind::UInt32, &R::r_u32>(13, "r_u32"),
            field<Kind::UInt64, &R::r_u64>(14, "r_u64"),
            field<Kind::Fixed64, &R::r_f64>(15, "r_f64"),
            field<Kind::Bool, &R::r_flag>(16, "r_flag"),
            field<Kind::Float, &R::r_real>(17, "r_real"),
            field<Kind::String, &R::r_text>(18, "r_text"),
            field<Kind::Bytes, &R::r_blob>(19, "r_blob"),
            field<Kind::Message, &R::children>(20, "children"),
            field<Kind::Int32, &R::beyond_index>(70, "beyond_index"),
            field<Kind::UInt32, &R::highest>(536870911, "highest"),
        };
    }
    // Equality recurses through leaf and children, so one comparison checks a whole nested tree.
    bool operator==(const AllKinds&) const = default;
};

}  // namespace trevane::proto::test_only
