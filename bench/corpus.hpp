#pragma once
// The micro-benchmarks' inputs: one synthetic demo (the generator's model, seed 1,
// kTicks ticks) and the pieces of it each benchmark times. Every input is many distinct
// items taken in order, as a run meets them: timing one small item over and over lets
// the branch predictor learn it.

#include <cstdint>
#include <span>
#include <vector>

#include "stream/reader/input.hpp"

namespace plova::bench {

using Bytes = std::vector<std::uint8_t>;

struct Corpus {
    static constexpr std::uint32_t kTicks = 3000;

    Bytes demo;                      // the demo file as synth-demo writes it
    Bytes plain_demo;                // the same commands, none compressed
    std::vector<Bytes> blocks;       // the raw Snappy block of every compressed command
    std::uint64_t block_bytes = 0;   // what they restore to
    std::vector<Bytes> packets;      // the CDemoPacket record of every Packet command
    std::vector<Bytes> packet_data;  // the message bit stream inside each
    std::vector<Bytes> voice;        // every kind-47 payload
    std::vector<Bytes> net_ticks;    // every kind-4 payload

    static std::uint64_t total(const std::vector<Bytes>& items);
};

// Built on first use (about a second), then shared.
const Corpus& corpus();

// A demo file in memory, read without a copy.
class SpanFile final : public trevane::InputFile {
public:
    explicit SpanFile(std::span<const std::uint8_t> data) : data_(data) {}
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override;
    std::expected<void, std::string> seek(std::uint64_t offset) override;

private:
    std::span<const std::uint8_t> data_;
    std::uint64_t position_ = 0;
};

}  // namespace plova::bench
