// Our record decoder against libprotobuf: libprotobuf writes randomized records (fields
// present and absent, packed and unpacked runs, unknown fields and groups, two records
// concatenated, which proto2 reads as a merge) and our decoder must read back every field.
// The comparison walks our own field tables, so it also checks each table's numbers,
// names, types and repetition against the test schema.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <tuple>

#include "proto/decoder.hpp"
#include "proto/records.hpp"
#include "records.pb.h"
#include "trevane/proto/all_kinds.hpp"
#include "utf8_probe.pb.h"

namespace trevane::proto {
namespace {

namespace pb = google::protobuf;

// ---- random records -------------------------------------------------------------------

class Gen {
public:
    // Seeded, so every run draws the same sequence of values and a failure's record index names a
    // case that can be reproduced.
    explicit Gen(std::uint64_t seed) : rng_(seed) {}

    std::uint64_t bits() { return rng_(); }
    // Reduces by modulo, so n must be nonzero.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
    bool chance(unsigned percent) { return rng_() % 100 < percent; }

    // Values of every varint length, with the edges more often than chance gives them.
    std::uint64_t u64() {
        static constexpr std::uint64_t edges[] = {0, 1, 127, 128, ~0ull, 1ull << 63};
        if (chance(30)) return edges[below(std::size(edges))];
        // Shifting right by 0 to 63 leaves between 64 and 1 significant bits, so varints of every
        // length from one to ten bytes are drawn, not mostly ten-byte values as raw draws would
        // give.
        return bits() >> below(64);
    }
    std::uint32_t u32() {
        static constexpr std::uint32_t edges[] = {0,          1,          127,       128,
                                                  0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
        if (chance(30)) return edges[below(std::size(edges))];
        // A shift of 32 to 63 keeps between 32 and 1 significant bits, spreading values over every
        // 32-bit width.
        return static_cast<std::uint32_t>(bits() >> (32 + below(32)));
    }
    // Reinterprets the unsigned draw, so the edges 0x80000000 and 0xFFFFFFFF arrive as the most
    // negative int32 and -1.
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    // Any 32-bit pattern, including NaNs, infinities and subnormals, which is why expect_value
    // compares floats by their bits.
    float real() { return std::bit_cast<float>(static_cast<std::uint32_t>(bits())); }

    std::string blob() {
        // Zero to eleven arbitrary bytes, used for bytes fields and for unknown length-delimited
        // payloads.
        std::string out(below(12), '\0');
        for (char& c : out) c = static_cast<char>(bits());
        return out;
    }

    // Valid UTF-8 with code points of every encoded length.
    std::string utf8() {
        std::string out;
        // Zero to seven code points, each drawn from one of the four encoded-length bands with
        // equal chance.
        for (std::size_t n = below(8); n > 0; --n) {
            std::uint32_t cp;
            switch (below(4)) {
                case 0:
                    cp = static_cast<std::uint32_t>(below(0x80));
                    break;
                case 1:
                    cp = 0x80 + static_cast<std::uint32_t>(below(0x800 - 0x80));
                    break;
                case 2:
                    // Draws 0x800 up to 0xF7FF, a range 0x800 short of the full band; the shift
                    // below moves everything from 0xD800 up past the surrogates, so values cover
                    // 0x800 to 0xD7FF and 0xE000 to 0xFFFF exactly.
                    cp = 0x800 + static_cast<std::uint32_t>(below(0x10000 - 0x800 - 0x800));
                    if (cp >= 0xD800) cp += 0x800;  // no surrogates
                    break;
                default:
                    // The supplementary planes, 0x10000 through 0x10FFFF, which take four bytes
                    // each.
                    cp = 0x10000 + static_cast<std::uint32_t>(below(0x110000 - 0x10000));
            }
            append_utf8(out, cp);
        }
        return out;
    }

private:
    // UTF-8 encoding of one scalar value; utf8() passes only values below 0x110000 and outside the
    // surrogates.
    static void append_utf8(std::string& out, std::uint32_t cp) {
        auto put = [&](std::uint32_t b) { out.push_back(static_cast<char>(b)); };
        if (cp < 0x80) {
            put(cp);
        } else if (cp < 0x800) {
            put(0xC0 | (cp >> 6));
            put(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            put(0xE0 | (cp >> 12));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        } else {
            put(0xF0 | (cp >> 18));
            put(0x80 | ((cp >> 12) & 0x3F));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        }
    }

    std::mt19937_64 rng_;
};

// Declared ahead because add_value recurses into it for nested message fields.
void fill(pb::Message& m, Gen& g, int depth);

// Appends to a repeated field or sets a singular one through reflection, with a generator chosen
// by the field's C++ type; depth counts message nesting and grows by one per nested record.
void add_value(pb::Message& m, const pb::FieldDescriptor* fd, Gen& g, int depth) {
    const pb::Reflection* r = m.GetReflection();
    const bool rep = fd->is_repeated();
    switch (fd->cpp_type()) {
        case pb::FieldDescriptor::CPPTYPE_INT32:
            // The INT32 C++ type covers both int32 and sint32 schema fields, so one generator
            // serves both wire encodings.
            rep ? r->AddInt32(&m, fd, g.i32()) : r->SetInt32(&m, fd, g.i32());
            break;
        case pb::FieldDescriptor::CPPTYPE_UINT32:
            rep ? r->AddUInt32(&m, fd, g.u32()) : r->SetUInt32(&m, fd, g.u32());
            break;
        case pb::FieldDescriptor::CPPTYPE_UINT64:
            rep ? r->AddUInt64(&m, fd, g.u64()) : r->SetUInt64(&m, fd, g.u64());
            break;
        case pb::FieldDescriptor::CPPTYPE_BOOL:
            rep ? r->AddBool(&m, fd, g.chance(50)) : r->SetBool(&m, fd, g.chance(50));
            break;
        case pb::FieldDescriptor::CPPTYPE_FLOAT:
            rep ? r->AddFloat(&m, fd, g.real()) : r->SetFloat(&m, fd, g.real());
            break;
        case pb::FieldDescriptor::CPPTYPE_STRING: {
            // Bytes fields take arbitrary bytes; string fields get valid UTF-8 only.
            std::string s = fd->type() == pb::FieldDescriptor::TYPE_BYTES ? g.blob() : g.utf8();
            rep ? r->AddString(&m, fd, std::move(s)) : r->SetString(&m, fd, std::move(s));
            break;
        }
        case pb::FieldDescriptor::CPPTYPE_MESSAGE:
            // AddMessage appends a fresh element and MutableMessage creates and marks present the
            // singular one; either is then filled one level deeper.
            fill(rep ? *r->AddMessage(&m, fd) : *r->MutableMessage(&m, fd), g, depth + 1);
            break;
        default:
            // Any other C++ type has no generator; FAIL records a fatal failure and returns from
            // this function only, so the test stops at its next HasFatalFailure check.
            FAIL() << "no generator for " << fd->full_name();
    }
}

// A field number the record does not declare: small ones among its own, and large ones.
std::uint32_t unknown_number(const pb::Descriptor* d, Gen& g) {
    // Retries until the record does not declare the number, so the field always reaches the
    // decoder as unknown; the loop ends once a free number is drawn.
    for (;;) {
        std::uint32_t n;
        if (g.chance(80)) {
            n = 1 + static_cast<std::uint32_t>(g.below(40));
        } else if (g.chance(50)) {
            n = 1000 + static_cast<std::uint32_t>(g.below(100));
        } else {
            // Numbers up to 536870910 lie near the top of the protobuf field-number range, whose
            // tags need five-byte varints.
            n = 536870000 + static_cast<std::uint32_t>(g.below(911));
        }
        if (d->FindFieldByNumber(static_cast<int>(n)) == nullptr) return n;
    }
}

// Appends one to three unknown fields of random wire types; depth here counts group nesting, not
// message nesting.
void add_unknown(pb::UnknownFieldSet& set, const pb::Descriptor* d, Gen& g, int depth) {
    for (std::size_t n = 1 + g.below(3); n > 0; --n) {
        const int number = static_cast<int>(unknown_number(d, g));
        // While depth is below 3 a fifth choice opens a group filled the same way, so groups nest
        // at most three deep; group members also avoid the record's declared numbers.
        switch (g.below(depth < 3 ? 5 : 4)) {
            case 0:
                set.AddVarint(number, g.u64());
                break;
            case 1:
                set.AddFixed32(number, g.u32());
                break;
            case 2:
                set.AddFixed64(number, g.bits());
                break;
            case 3:
                set.AddLengthDelimited(number, g.blob());
                break;
            default:
                add_unknown(*set.AddGroup(number), d, g, depth + 1);
        }
    }
}

// Populates a libprotobuf record at random: a repeated field is empty 30 percent of the time and
// otherwise gets one to five scalars or one to two submessages, and each singular field is set
// with a 60 percent chance.
void fill(pb::Message& m, Gen& g, int depth) {
    const pb::Descriptor* d = m.GetDescriptor();
    for (int i = 0; i < d->field_count(); ++i) {
        const pb::FieldDescriptor* fd = d->field(i);
        const bool nested = fd->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE;
        // Nested message fields are skipped from depth 4 on, which bounds the size of each record.
        if (nested && depth >= 4) continue;
        if (fd->is_repeated()) {
            const std::size_t n = g.chance(30) ? 0 : 1 + g.below(nested ? 2 : 5);
            for (std::size_t k = 0; k < n; ++k) add_value(m, fd, g, depth);
        } else if (g.chance(60)) {
            add_value(m, fd, g, depth);
        }
    }
    // Unknown fields go onto this record and, through the recursion, onto submessages; their group
    // depth restarts at 0 for each record.
    if (g.chance(40)) add_unknown(*m.GetReflection()->MutableUnknownFields(&m), d, g, 0);
}

// libprotobuf writes proto2 repeated numbers one per occurrence; this rewrites a record
// through a copy of the schema in which every such field is [packed = true].
class Repacker {
public:
    // Copies the schema file holding CDemoFileInfo, marks its repeated scalar fields packed and
    // builds it into a private pool; if the build fails, the failure is reported and the pool
    // holds no packed types.
    Repacker() {
        pb::FileDescriptorProto file;
        xcheck::CDemoFileInfo::descriptor()->file()->CopyTo(&file);
        for (auto& message : *file.mutable_message_type()) pack(message);
        if (pool_.BuildFile(file) == nullptr) ADD_FAILURE() << "packed schema does not build";
    }

    std::string repack(const std::string& bytes, const pb::Descriptor* type) {
        // Looks up the same-named type in the packed pool; libprotobuf parses packed and unpacked
        // runs alike, so the plain bytes parse and serializing writes each packable repeated field
        // as one run.
        const pb::Descriptor* packed = pool_.FindMessageTypeByName(type->full_name());
        std::unique_ptr<pb::Message> m(factory_.GetPrototype(packed)->New());
        EXPECT_TRUE(m->ParseFromString(bytes));
        return m->SerializeAsString();
    }

    // A single instance for all tests, built on first use.
    static Repacker& shared() {
        static Repacker repacker;
        return repacker;
    }

private:
    // Strings, bytes and messages are length-delimited and cannot be packed, so only other
    // repeated fields get the option; nested types are handled recursively.
    static void pack(pb::DescriptorProto& message) {
        for (auto& f : *message.mutable_field()) {
            const auto type = f.type();
            if (f.label() == pb::FieldDescriptorProto::LABEL_REPEATED &&
                type != pb::FieldDescriptorProto::TYPE_STRING &&
                type != pb::FieldDescriptorProto::TYPE_BYTES &&
                type != pb::FieldDescriptorProto::TYPE_MESSAGE) {
                f.mutable_options()->set_packed(true);
            }
        }
        for (auto& nested : *message.mutable_nested_type()) pack(nested);
    }

    pb::DescriptorPool pool_;
    // Declared after pool_, so the pool exists when the factory is constructed with its address.
    pb::DynamicMessageFactory factory_{&pool_};
};

// ---- comparison through our field tables ----------------------------------------------

pb::FieldDescriptor::Type schema_type(Kind kind) {
    // Maps our field kind to the schema type its table entry must declare; Bytes and BytesView
    // both stand for bytes fields.
    switch (kind) {
        case Kind::Int32:
            return pb::FieldDescriptor::TYPE_INT32;
        case Kind::SInt32:
            return pb::FieldDescriptor::TYPE_SINT32;
        case Kind::UInt32:
            return pb::FieldDescriptor::TYPE_UINT32;
        case Kind::UInt64:
            return pb::FieldDescriptor::TYPE_UINT64;
        case Kind::Fixed64:
            return pb::FieldDescriptor::TYPE_FIXED64;
        case Kind::Bool:
            return pb::FieldDescriptor::TYPE_BOOL;
        case Kind::Float:
            return pb::FieldDescriptor::TYPE_FLOAT;
        case Kind::String:
            return pb::FieldDescriptor::TYPE_STRING;
        case Kind::Bytes:
        case Kind::BytesView:
            return pb::FieldDescriptor::TYPE_BYTES;
        case Kind::Message:
            return pb::FieldDescriptor::TYPE_MESSAGE;
    }
    // No schema field has MAX_TYPE, so an unmapped kind fails the type check in expect_field.
    return pb::FieldDescriptor::MAX_TYPE;
}

template <class R>
void expect_same(const R& ours, const pb::Message& theirs, const std::string& path);

// One value; `index` is -1 for a singular field.
template <Kind K, class V>
void expect_value(const V& ours, const pb::Message& m, const pb::FieldDescriptor* fd, int index,
                  const std::string& where) {
    const pb::Reflection* r = m.GetReflection();
    const bool rep = index >= 0;
    // sint32 decodes to a plain int32, so both kinds compare against GetInt32, just as fixed64
    // compares against GetUInt64.
    if constexpr (K == Kind::Int32 || K == Kind::SInt32) {
        EXPECT_EQ(ours, rep ? r->GetRepeatedInt32(m, fd, index) : r->GetInt32(m, fd)) << where;
    } else if constexpr (K == Kind::UInt32) {
        EXPECT_EQ(ours, rep ? r->GetRepeatedUInt32(m, fd, index) : r->GetUInt32(m, fd)) << where;
    } else if constexpr (K == Kind::UInt64 || K == Kind::Fixed64) {
        EXPECT_EQ(ours, rep ? r->GetRepeatedUInt64(m, fd, index) : r->GetUInt64(m, fd)) << where;
    } else if constexpr (K == Kind::Bool) {
        EXPECT_EQ(ours, rep ? r->GetRepeatedBool(m, fd, index) : r->GetBool(m, fd)) << where;
    } else if constexpr (K == Kind::Float) {
        const float theirs = rep ? r->GetRepeatedFloat(m, fd, index) : r->GetFloat(m, fd);
        // Comparing bit patterns lets NaN values match each other and keeps negative zero apart
        // from zero.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(ours), std::bit_cast<std::uint32_t>(theirs))
            << where;
    } else if constexpr (K == Kind::String || K == Kind::Bytes || K == Kind::BytesView) {
        const std::string theirs = rep ? r->GetRepeatedString(m, fd, index) : r->GetString(m, fd);
        // Our value may be any byte range, so it is copied into a std::string before comparing.
        EXPECT_EQ(std::string(ours.begin(), ours.end()), theirs) << where;
    } else {
        // Submessages recurse with a dot appended, so failure paths read like outer.inner.
        expect_same(ours, rep ? r->GetRepeatedMessage(m, fd, index) : r->GetMessage(m, fd),
                    where + ".");
    }
}

template <class R, class Def>
void expect_field(const Def& def, const R& ours, const pb::Message& theirs,
                  const std::string& path) {
    using Slot =
        detail::SlotOf<typename detail::MemberOf<std::remove_cv_t<decltype(Def::member)>>::Slot>;
    const std::string where = path + std::string(def.name);
    const pb::FieldDescriptor* fd =
        theirs.GetDescriptor()->FindFieldByNumber(static_cast<int>(def.number));
    // The ASSERTs here return from this function only; callers check HasFatalFailure to stop.
    ASSERT_NE(fd, nullptr) << where << ": no field " << def.number << " in the schema";
    std::string_view name = def.name;
    if (name.starts_with("r#")) name.remove_prefix(2);  // the context form of `type`
    ASSERT_EQ(name, fd->name()) << where;
    ASSERT_EQ(schema_type(Def::kind), fd->type()) << where;
    // Repetition must match too, since the value checks below branch on it.
    ASSERT_EQ(Slot::repeated, fd->is_repeated()) << where;

    const pb::Reflection* r = theirs.GetReflection();
    // Reads our decoded member through the table's member pointer.
    const auto& slot = ours.*(Def::member);
    if constexpr (Slot::repeated) {
        // Counts must agree before elements are compared by index; for concatenated input the
        // count includes values from both halves.
        ASSERT_EQ(slot.size(), static_cast<std::size_t>(r->FieldSize(theirs, fd))) << where;
        for (std::size_t i = 0; i < slot.size(); ++i) {
            expect_value<Def::kind, typename Slot::Value>(slot[i], theirs, fd, static_cast<int>(i),
                                                          where + "[" + std::to_string(i) + "]");
        }
    } else {
        // Presence must agree, and a field absent from both passes with no value check.
        ASSERT_EQ(slot.has_value(), r->HasField(theirs, fd)) << where;
        if (slot) expect_value<Def::kind, typename Slot::Value>(*slot, theirs, fd, -1, where);
    }
}

template <class R>
void expect_same(const R& ours, const pb::Message& theirs, const std::string& path) {
    // The table is a tuple of field definitions, one per field our record declares.
    constexpr auto table = R::field_table();
    // Equal counts, plus each definition finding its number in the schema, leave no schema field
    // unchecked unless two definitions share a number.
    ASSERT_EQ(std::tuple_size_v<decltype(table)>,
              static_cast<std::size_t>(theirs.GetDescriptor()->field_count()))
        << path << R::record_name << ": field count differs from the schema";
    // A fold expression calls expect_field once per definition, in table order.
    std::apply([&](const auto&... def) { (expect_field(def, ours, theirs, path), ...); }, table);
}

// ---- the records ----------------------------------------------------------------------

template <class Ours, class Theirs>
struct Pair {
    using O = Ours;
    using T = Theirs;
};

using Pairs = ::testing::Types<
    Pair<CDemoFileInfo, xcheck::CDemoFileInfo>, Pair<CDemoPacket, xcheck::CDemoPacket>,
    Pair<CDemoFullPacket, xcheck::CDemoFullPacket>,
    Pair<CDemoStringTables, xcheck::CDemoStringTables>,
    Pair<CSvcMsgCreateStringTable, xcheck::CSvcMsgCreateStringTable>,
    Pair<CSvcMsgUpdateStringTable, xcheck::CSvcMsgUpdateStringTable>,
    Pair<CSvcMsgServerInfo, xcheck::CSvcMsgServerInfo>, Pair<CNetMsgTick, xcheck::CNetMsgTick>,
    Pair<CSvcMsgVoiceData, xcheck::CSvcMsgVoiceData>,
    Pair<CDemoSendTables, xcheck::CDemoSendTables>,
    Pair<CSvcMsgFlattenedSerializer, xcheck::CSvcMsgFlattenedSerializer>,
    Pair<CDemoClassInfo, xcheck::CDemoClassInfo>,
    Pair<CSvcMsgPacketEntities, xcheck::CSvcMsgPacketEntities>,
    Pair<CSvcMsgGameEventList, xcheck::CSvcMsgGameEventList>,
    Pair<CSvcMsgGameEvent, xcheck::CSvcMsgGameEvent>, Pair<test_only::AllKinds, xcheck::AllKinds>>;

template <class P>
class RecordCrossCheck : public ::testing::Test {};
// Each pair in Pairs instantiates every typed test below once, with our record as O and
// libprotobuf's as T.
TYPED_TEST_SUITE(RecordCrossCheck, Pairs);

template <class R>
std::expected<R, DecodeError> decode_string(const std::string& bytes) {
    // Views the string's bytes as unsigned without copying them.
    return decode<R>(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TYPED_TEST(RecordCrossCheck, ReadsWhatLibprotobufWrites) {
    using O = typename TypeParam::O;
    using T = typename TypeParam::T;
    // A fixed seed and one generator shared by all 200 rounds give every run the same records.
    Gen g(20240611);
    Repacker& repacker = Repacker::shared();
    for (int i = 0; i < 200; ++i) {
        T a, b;
        fill(a, g, 0);
        fill(b, g, 0);
        const std::string plain_a = a.SerializeAsString();
        const std::string plain_b = b.SerializeAsString();
        const std::string packed_a = repacker.repack(plain_a, T::descriptor());
        const std::string packed_b = repacker.repack(plain_b, T::descriptor());
        // Concatenated records read as a merge, in which later singular values win, repeated
        // fields append and submessages merge recursively; MergeFrom builds that expected result.
        T merged = a;
        merged.MergeFrom(b);

        // The mixed forms check that one repeated field gathers values across a packed run and
        // separately tagged values.
        const struct {
            const char* form;
            std::string bytes;
            const T& expected;
        } forms[] = {
            {"unpacked", plain_a, a},
            {"packed", packed_a, a},
            {"unpacked then packed", plain_a + packed_b, merged},
            {"packed then unpacked", packed_a + plain_b, merged},
        };
        for (const auto& form : forms) {
            SCOPED_TRACE("record " + std::to_string(i) + ", " + form.form);
            auto ours = decode_string<O>(form.bytes);
            ASSERT_TRUE(ours.has_value()) << ours.error().to_string();
            expect_same(*ours, form.expected, "");
            // Stops at the first fatal failure so one broken field does not repeat across hundreds
            // of records.
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// Every prefix of an encoding: both decoders accept it or both refuse it, and what both
// accept they read alike.
TYPED_TEST(RecordCrossCheck, AgreesOnEveryTruncation) {
    using O = typename TypeParam::O;
    using T = typename TypeParam::T;
    Gen g(7);
    for (int i = 0; i < 20; ++i) {
        T a;
        fill(a, g, 0);
        const std::string plain = a.SerializeAsString();
        for (const std::string& bytes :
             {plain, Repacker::shared().repack(plain, T::descriptor())}) {
            // cut runs from 0, the empty record, to one byte short of the full encoding, once for
            // the plain form and once for the packed form.
            for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
                SCOPED_TRACE("record " + std::to_string(i) + ", cut at " + std::to_string(cut));
                const std::string prefix = bytes.substr(0, cut);
                T theirs;
                // A prefix libprotobuf accepts is itself a valid record, and expect_same then
                // checks that ours read the same fields from it.
                const bool accepted = theirs.ParseFromString(prefix);
                auto ours = decode_string<O>(prefix);
                ASSERT_EQ(ours.has_value(), accepted)
                    << (ours ? std::string("accepted") : ours.error().to_string());
                if (accepted) expect_same(*ours, theirs, "");
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST(Repacker, WritesPackedRuns) {
    xcheck::CCsGameInfo cs;
    cs.add_round_start_ticks(1);
    cs.add_round_start_ticks(2);
    // By default each value gets its own tag; after repacking, a single tag introduces one run of
    // both values.
    EXPECT_EQ(cs.SerializeAsString(), std::string("\x08\x01\x08\x02"));
    EXPECT_EQ(Repacker::shared().repack(cs.SerializeAsString(), cs.descriptor()),
              std::string("\x0A\x02\x01\x02"));
}

// ---- UTF-8 ----------------------------------------------------------------------------

// libprotobuf refuses a proto3 string that is not UTF-8; our check must draw the same line.
TEST(Utf8Check, AgreesWithLibprotobuf) {
    // Invalid UTF-8 makes libprotobuf log an error, so an empty handler keeps thousands of those
    // out of the output, and the previous handler is restored at the end.
    pb::LogHandler* previous =
        pb::SetLogHandler([](pb::LogLevel, const char*, int, const std::string&) {});
    std::vector<std::string> samples;
    // Every one- and two-byte sequence: 256 singles and 65536 pairs.
    for (unsigned a = 0; a < 256; ++a) {
        samples.push_back(std::string(1, static_cast<char>(a)));
        for (unsigned b = 0; b < 256; ++b) {
            samples.push_back({static_cast<char>(a), static_cast<char>(b)});
        }
    }
    // Longer sequences: every lead byte with continuation bytes at the edges of their ranges.
    const unsigned edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    // Three- and four-byte samples for each lead byte from 0xC0 to 0xFF: 100 of three bytes and
    // 1000 of four per lead.
    for (unsigned lead = 0xC0; lead < 0x100; ++lead) {
        for (unsigned b : edges) {
            for (unsigned c : edges) {
                const std::string three = {static_cast<char>(lead), static_cast<char>(b),
                                           static_cast<char>(c)};
                samples.push_back(three);
                for (unsigned d : edges) samples.push_back(three + static_cast<char>(d));
            }
        }
    }
    std::size_t disagreements = 0;
    for (const std::string& sample : samples) {
        // Bare, and behind ASCII so that it straddles the 8-byte fast path.
        for (const std::string& s : {sample, "abcdefg" + sample + "xyz"}) {
            // Samples are at most 4 bytes, so s has at most 14 and its length fits in one varint
            // byte.
            const std::string field = "\x0A" + std::string(1, static_cast<char>(s.size())) + s;
            xcheck::Utf8Probe probe;
            const bool theirs = probe.ParseFromString(field);
            // The same bytes decoded as our string-table item, whose acceptance must match
            // libprotobuf's.
            const bool ours = decode_string<CDemoStringTables::ItemsT>(field).has_value();
            // Every disagreement is counted, but only the first ten are reported, each listing its
            // bytes in decimal.
            if (ours != theirs && ++disagreements <= 10) {
                std::string hex;
                for (unsigned char ch : s) hex += std::to_string(ch) + " ";
                ADD_FAILURE() << "bytes " << hex << ": ours " << ours << ", libprotobuf " << theirs;
            }
        }
    }
    EXPECT_EQ(disagreements, 0u);
    pb::SetLogHandler(previous);
}

}  // namespace
}  // namespace trevane::proto
