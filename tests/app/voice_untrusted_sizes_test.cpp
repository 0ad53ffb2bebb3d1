// The voice path through demo files whose sizes claim far more than the files hold:
// the index comes out exactly as the zeros would make it, from real files of a few
// dozen bytes, without the claimed gigabytes being copied.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/demo_writer.hpp"
#include "support/peak_memory.hpp"
#include "voice_index.hpp"

namespace plova {
namespace {

using testing::BitWriter;
using testing::DemoWriter;
using testing::encode_varint;
using testing::PacketBuilder;
using testing::peak_rss_mib;
using testing::ProtoWriter;
using Data = std::vector<std::uint8_t>;

VoiceIndex index_of(const Data& demo) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("plova-voice-sizes-" + std::to_string(getpid()) + ".dem"))
                                 .string();
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return {};
        std::fwrite(demo.data(), 1, demo.size(), f);
        std::fclose(f);
    }
    auto index = index_demo(path);
    std::filesystem::remove(path);
    EXPECT_TRUE(index.has_value()) << (index ? "" : index.error().report());
    return index ? *index : VoiceIndex{};
}

// A Packet frame claiming 4294967295 bytes whose data field claims all of them; the
// file holds `messages` at the start of the data and nothing after.
Data cut_packet(const Data& messages) {
    Data supplied = {0x1A};
    const Data length = encode_varint(0xFFFFFFFFu - 1 - 5);
    supplied.insert(supplied.end(), length.begin(), length.end());
    supplied.insert(supplied.end(), messages.begin(), messages.end());
    return DemoWriter()
        .sync_tick(0)
        .file_info()
        .frame_header(7, 40, 0xFFFFFFFFu)
        .raw(supplied)
        .bytes();
}

TEST(VoiceUntrustedSizes, VoiceBeforeGigabytesOfMissingPacketData) {
    PacketBuilder p;
    p.message(47, ProtoWriter().int32_field(8, 3).bytes());
    // A voice message claiming more than the 4 GiB of data hold: zeros, a malformed
    // packet. (One that starts in the file's bytes and reaches 16 MiB into the zeros
    // is abandoned instead; the parser's tests have it.)
    p.bits().ubitvar(47).varint32(0xFFFFFFFFu);
    const VoiceIndex index = index_of(cut_packet(p.bytes()));
    EXPECT_EQ(index.voice_packet_count, 2u);
    EXPECT_EQ(index.malformed_packet_count, 1u);
    EXPECT_EQ(index.pulses_by_slot,
              (std::map<std::int32_t, std::vector<std::uint32_t>>{{2, {40}}}));
    EXPECT_LT(peak_rss_mib(), 1536);
}

TEST(VoiceUntrustedSizes, VoiceDataReachingIntoTheZerosIsNotCopied) {
    // The message's audio claims 8 MiB of voice data, of which the file holds none: a
    // view of the zeros, never copied; the record after it reads as the zeros, which
    // fail to decode (a zero key), so the packet is malformed.
    const std::uint32_t voice_bytes = 8u << 20;
    Data audio = {0x12};
    const Data voice_length = encode_varint(voice_bytes);
    audio.insert(audio.end(), voice_length.begin(), voice_length.end());
    Data record = {0x0A};
    const Data audio_length = encode_varint(audio.size() + voice_bytes);
    record.insert(record.end(), audio_length.begin(), audio_length.end());
    record.insert(record.end(), audio.begin(), audio.end());
    PacketBuilder p;
    p.bits().ubitvar(47).varint32(static_cast<std::uint32_t>(record.size()) + voice_bytes + 2);
    p.bits().bytes(record);
    const VoiceIndex index = index_of(cut_packet(p.bytes()));
    EXPECT_EQ(index.voice_packet_count, 1u);
    EXPECT_EQ(index.malformed_packet_count, 1u);
    EXPECT_LT(peak_rss_mib(), 1536);
}

}  // namespace
}  // namespace plova
