/*
 * Builds the benchmark corpus once. A synthetic demo model with seed 1 runs its prologue, kTicks
 * ticks and its stop, and every command it emits passes through Collector. Collector feeds two
 * encoders, one keeping each command's compression flag and one writing everything uncompressed.
 * It also stores Snappy blocks, packet records, packet bit streams and the kind-47 and kind-4
 * messages. Both demos then get their file-information offset patched into the header, and only
 * after that is the file-information command appended. SpanFile serves a byte span as an input
 * file whose position read advances and seek sets.
 */
#include "corpus.hpp"

#include <snappy.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "proto/records.hpp"
#include "stream/reader/slice.hpp"
#include "synth/model.hpp"

namespace plova::bench {
namespace {

// Hands every command to both encoders, and keeps what the benchmarks time.
class Collector final : public synth::CommandSink {
public:
    // Only references are held, so the corpus and both encoders must outlive the collector, as
    // build's locals do.
    Collector(Corpus& c, synth::DemoEncoder& demo, synth::DemoEncoder& plain)
        : c_(c), demo_(demo), plain_(plain) {}

    void command(std::uint32_t kind, std::uint32_t tick, std::span<const std::uint8_t> payload,
                 bool compressed) override {
        demo_.command(kind, tick, payload, compressed);
        plain_.command(kind, tick, payload, false);
        // The payload handed in is uncompressed, so it is compressed here with libsnappy;
        // block_bytes adds the payload's own size, which is what the decoder benchmarks restore.
        if (compressed) {
            std::string block;
            ::snappy::Compress(reinterpret_cast<const char*>(payload.data()), payload.size(),
                               &block);
            c_.blocks.emplace_back(block.begin(), block.end());
            c_.block_bytes += payload.size();
        }
        // A packet's record is kept even if it fails to decode; only a record that decodes and
        // carries data adds a packet_data entry.
        if (kind != synth::kind::kPacket) return;
        c_.packets.emplace_back(payload.begin(), payload.end());
        auto packet = trevane::proto::decode<trevane::proto::CDemoPacket>(payload);
        if (!packet || !packet->data) return;
        c_.packet_data.emplace_back(packet->data->begin(), packet->data->end());
        trevane::BitReader reader(*packet->data);
        while (reader.has_byte_left()) {
            const std::uint32_t message = reader.read_ubitvar();
            const std::uint32_t size = reader.read_varint32();
            Bytes bytes;
            // A message whose size runs past the stream ends the walk over that packet.
            if (!reader.read_bytes_into(size, bytes)) break;
            if (message == 47) c_.voice.push_back(std::move(bytes));
            if (message == 4) c_.net_ticks.push_back(std::move(bytes));
        }
    }

private:
    Corpus& c_;
    synth::DemoEncoder& demo_;
    synth::DemoEncoder& plain_;
};

// Writes the offset little-endian into bytes 8 to 11, e.g. 0x00012345 becomes 45 23 01 00; demo
// must already hold at least 12 bytes.
void set_info_offset(Bytes& demo, std::uint32_t offset) {
    for (int i = 0; i < 4; ++i) demo[8 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
}

Corpus build() {
    Corpus c;
    synth::DemoEncoder demo(
        [&](std::span<const std::uint8_t> b) { c.demo.insert(c.demo.end(), b.begin(), b.end()); });
    synth::DemoEncoder plain([&](std::span<const std::uint8_t> b) {
        c.plain_demo.insert(c.plain_demo.end(), b.begin(), b.end());
    });
    Collector collector(c, demo, plain);
    synth::DemoModel model(1);
    model.prologue(collector);
    for (std::uint32_t tick = 1; tick <= Corpus::kTicks; ++tick) model.tick(tick, collector);
    model.stop(Corpus::kTicks, collector);
    // The encoders' offsets are read before the file-information command is written, so that
    // command's position is what gets patched in.
    set_info_offset(c.demo, static_cast<std::uint32_t>(demo.offset()));
    set_info_offset(c.plain_demo, static_cast<std::uint32_t>(plain.offset()));
    const Bytes info = model.file_info(Corpus::kTicks);
    demo.command(synth::kind::kFileInfo, Corpus::kTicks, info, false);
    plain.command(synth::kind::kFileInfo, Corpus::kTicks, info, false);
    return c;
}

}  // namespace

std::uint64_t Corpus::total(const std::vector<Bytes>& items) {
    std::uint64_t n = 0;
    for (const Bytes& b : items) n += b.size();
    return n;
}

const Corpus& corpus() {
    // A function-local static, so the build runs on the first call only and its initialisation is
    // thread-safe.
    static const Corpus c = build();
    return c;
}

std::expected<std::size_t, std::string> SpanFile::read(std::span<std::uint8_t> buffer) {
    // The min clamps a position past the end, so left is 0 there instead of wrapping around.
    const std::uint64_t left = data_.size() - std::min<std::uint64_t>(position_, data_.size());
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    // The copy is skipped when n is 0, which also keeps data_.data() + position_ from being formed
    // past the end.
    if (n != 0) std::memcpy(buffer.data(), data_.data() + position_, n);
    position_ += n;
    return n;
}

std::expected<void, std::string> SpanFile::seek(std::uint64_t offset) {
    // Any offset is accepted; a later read past the end returns 0 bytes.
    position_ = offset;
    return {};
}

}  // namespace plova::bench
