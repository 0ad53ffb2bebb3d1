/*
 * Golden-text tests for render_voice_script, which turns a VoiceIndex into one strict-mode
 * statement defining PlovaDemoVoiceData: fixed schemaVersion, generated and holdTicks fields, then
 * the index's counts, tick range and pulses per slot. Exact strings and lengths pin the format,
 * tail_of narrows comparisons to the end of the text, and the last test evaluates the output in
 * Node.js to check it as JavaScript.
 */
#include "voice_script.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "temp_dir.hpp"

namespace plova {
namespace {

// Output for a default VoiceIndex, with every number zero and pulsesBySlot empty: 205 characters.
constexpr const char* kEmptyScript =
    "\"use strict\";var PlovaDemoVoiceData={\"schemaVersion\":1,\"generated\":true,"
    "\"holdTicks\":30,\"voicePacketCount\":0,\"malformedPacketCount\":0,"
    "\"unresolvedPacketCount\":0,\"firstTick\":0,\"lastTick\":0,\"pulsesBySlot\":{}};";

VoiceIndex example_index() {
    VoiceIndex index;
    index.voice_packet_count = 5;
    index.malformed_packet_count = 1;
    index.unresolved_packet_count = 1;
    index.first_tick = 1200;
    index.last_tick = 1264;
    // Slots 0 and 7 become the string keys "0" and "7", with their pulses as arrays.
    index.pulses_by_slot = {{0, {1200, 1232}}, {7, {1264}}};
    return index;
}

TEST(VoiceScript, GoldenTexts) {
    std::string empty = render_voice_script(VoiceIndex{});
    EXPECT_EQ(empty, kEmptyScript);
    EXPECT_EQ(empty.size(), 205u);

    std::string example = render_voice_script(example_index());
    EXPECT_EQ(example,
              "\"use strict\";var PlovaDemoVoiceData={\"schemaVersion\":1,\"generated\":true,"
              "\"holdTicks\":30,\"voicePacketCount\":5,\"malformedPacketCount\":1,"
              "\"unresolvedPacketCount\":1,\"firstTick\":1200,\"lastTick\":1264,"
              "\"pulsesBySlot\":{\"0\":[1200,1232],\"7\":[1264]}};");
    // This is 32 characters more than the empty text, from the longer numbers and the two slot
    // entries.
    EXPECT_EQ(example.size(), 237u);
}

// The text from "firstTick" on, where the cases below differ.
std::string tail_of(const VoiceIndex& index) {
    std::string text = render_voice_script(index);
    return text.substr(text.find("\"firstTick\""));
}

TEST(VoiceScript, NumbersAndSlotOrder) {
    VoiceIndex slots;
    // Slots print in ascending numeric order, -5, 9, 10, where text order would put 10 before 9;
    // each slot's pulses keep their order and their duplicates.
    slots.pulses_by_slot = {{10, {5}}, {9, {4, 3, 4}}, {-5, {1}}};
    EXPECT_EQ(tail_of(slots),
              "\"firstTick\":0,\"lastTick\":0,"
              "\"pulsesBySlot\":{\"-5\":[1],\"9\":[4,3,4],\"10\":[5]}};");

    VoiceIndex extremes;
    extremes.first_tick = 0;
    // The largest 32-bit tick prints as an unsigned decimal.
    extremes.last_tick = 4294967295u;
    extremes.pulses_by_slot = {{63, {4294967295u}}};
    EXPECT_EQ(tail_of(extremes),
              "\"firstTick\":0,\"lastTick\":4294967295,\"pulsesBySlot\":{\"63\":[4294967295]}};");

    VoiceIndex counts;
    // Full 64-bit counts print exactly: the largest value and 2^32.
    counts.voice_packet_count = 18446744073709551615u;
    counts.malformed_packet_count = 4294967296u;
    counts.unresolved_packet_count = 1;
    std::string text = render_voice_script(counts);
    EXPECT_NE(text.find(",\"voicePacketCount\":18446744073709551615,\"malformedPacketCount\":"
                        "4294967296,\"unresolvedPacketCount\":1,"),
              std::string::npos)
        << text;
}

// Node.js evaluates the script as the game's JavaScript engine would and prints the
// object it defines.
TEST(VoiceScript, EvaluatesToTheIndexInNode) {
    if (!testing::have_program("node")) GTEST_SKIP() << "node is not on PATH";
    testing::TempDir dir;
    VoiceIndex index = example_index();
    index.voice_packet_count = 1099511627776u;  // above 32 bits, exact in a double
    index.last_tick = 4294967295u;
    // Although given as 10, 9, 0, the slots still print as 0, 9, 10.
    index.pulses_by_slot = {{10, {7}}, {9, {1200, 4294967295u}}, {0, {1}}};
    testing::write_file("data.vjs", render_voice_script(index) +
                                        "\nconsole.log(JSON.stringify(PlovaDemoVoiceData));\n");

    FILE* pipe = ::popen("node data.vjs", "r");
    ASSERT_NE(pipe, nullptr);
    std::string printed;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) printed.append(buf, n);
    // A nonzero status means Node failed; its output is shown with the failure.
    ASSERT_EQ(::pclose(pipe), 0) << printed;

    EXPECT_EQ(printed,
              "{\"schemaVersion\":1,\"generated\":true,\"holdTicks\":30,"
              "\"voicePacketCount\":1099511627776,\"malformedPacketCount\":1,"
              "\"unresolvedPacketCount\":1,\"firstTick\":1200,\"lastTick\":4294967295,"
              "\"pulsesBySlot\":{\"0\":[1],\"9\":[1200,4294967295],\"10\":[7]}}\n");
}

}  // namespace
}  // namespace plova
