#pragma once
// The floor's walk over a demo: the least work any reader of the format must do. The
// file is read once, front to back, in whole 64 KiB blocks (the demo reader's block
// size, so both make the same reads); the command frames are walked and every compressed
// payload is restored with libsnappy; nothing else: no record is decoded, no message
// looked at. Payloads are restored straight from the read buffer; one that spans blocks
// is gathered first.
//
// ReadSome(char* to, std::size_t n) reads up to n bytes and returns how many (0 at the
// end, negative on failure): the file for demo-floor, memory for the micro-benchmark.

#include <snappy.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace plova::bench {

struct FloorTotals {
    std::uint64_t commands = 0;
    std::uint64_t stored = 0;
    std::uint64_t restored = 0;
    bool corrupt = false;
};

template <class ReadSome>
class FloorWalk {
public:
    static constexpr std::size_t kBlock = 65536;

    explicit FloorWalk(ReadSome read_some) : read_some_(read_some), buffer_(kBlock) {}

    FloorTotals run() {
        FloorTotals t;
        (void)take(16);  // signature and file-information offset
        while (!empty()) {
            const std::uint32_t raw_kind = varint();
            (void)varint();  // tick
            const std::uint32_t size = varint();
            const char* payload = take(size);
            ++t.commands;
            t.stored += size;
            if ((raw_kind & 0x40) != 0) {
                std::size_t n = 0;
                if (!::snappy::GetUncompressedLength(payload, size, &n)) return corrupt(t);
                if (restored_.size() < n) restored_.resize(n);
                if (!::snappy::RawUncompress(payload, size, restored_.data())) return corrupt(t);
                t.restored += n;
            }
        }
        return t;
    }

private:
    static FloorTotals corrupt(FloorTotals t) {
        t.corrupt = true;
        return t;
    }

    // The next block of the file, read whole as the demo reader reads it; false at the end.
    bool refill() {
        pos_ = end_ = 0;
        if (eof_) return false;
        while (end_ < kBlock) {
            const auto got = read_some_(buffer_.data() + end_, kBlock - end_);
            if (got <= 0) {
                eof_ = true;
                break;
            }
            end_ += static_cast<std::size_t>(got);
        }
        return end_ != 0;
    }

    bool empty() { return pos_ == end_ && !refill(); }

    std::uint8_t byte() {
        if (pos_ == end_ && !refill()) return 0;
        return static_cast<std::uint8_t>(buffer_[pos_++]);
    }

    std::uint32_t varint() {
        std::uint32_t v = 0;
        for (int i = 0; i < 5; ++i) {
            const std::uint8_t b = byte();
            v |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) break;
        }
        return v;
    }

    // The next `size` bytes: in the buffer when they are there, else gathered in `spill_`
    // block by block.
    const char* take(std::size_t size) {
        if (end_ - pos_ >= size) {
            const char* p = buffer_.data() + pos_;
            pos_ += size;
            return p;
        }
        spill_.resize(size);
        std::size_t have = 0;
        while (have < size) {
            if (pos_ == end_ && !refill()) break;
            const std::size_t n = std::min(size - have, end_ - pos_);
            std::memcpy(spill_.data() + have, buffer_.data() + pos_, n);
            have += n;
            pos_ += n;
        }
        std::memset(spill_.data() + have, 0, size - have);
        return spill_.data();
    }

    ReadSome read_some_;
    std::vector<char> buffer_;
    std::vector<char> spill_;
    std::vector<char> restored_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

}  // namespace plova::bench
