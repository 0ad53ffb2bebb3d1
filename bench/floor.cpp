// demo-floor: the least work any reader of the demo format must do, as the yardstick
// of the whole-run benchmark. It reads the file once, front to back, in 64 KiB reads
// (the demo reader's block size), walks the command frames and restores every
// compressed payload with libsnappy, and does nothing else: no record is decoded, no
// message looked at. Payloads are restored straight from the read buffer; one that
// spans reads is gathered first, its tail read directly into place.
//
//   demo-floor DEMO.dem   prints the commands, stored and restored bytes

#include <fcntl.h>
#include <snappy.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kBlock = 65536;

class Reader {
public:
    explicit Reader(int fd) : fd_(fd), buffer_(kBlock) {}

    // At least `n` bytes (n <= kBlock) held from `pos_`, unless the file ends first.
    void want(std::size_t n) {
        if (end_ - pos_ >= n || eof_) return;
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        while (end_ < n && !eof_) {
            const ssize_t got = read_some(buffer_.data() + end_, kBlock - end_);
            if (got <= 0)
                eof_ = true;
            else
                end_ += static_cast<std::size_t>(got);
        }
    }

    bool empty() {
        want(1);
        return pos_ == end_;
    }

    std::uint32_t varint() {
        std::uint32_t v = 0;
        for (int i = 0; i < 5; ++i) {
            const std::uint8_t b = pos_ < end_ ? buffer_[pos_++] : 0;
            v |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) break;
        }
        return v;
    }

    // The next `size` bytes, in the buffer when they are there, else gathered in `spill`.
    const char* take(std::size_t size, std::vector<char>& spill) {
        if (end_ - pos_ >= size) {
            const char* p = buffer_.data() + pos_;
            pos_ += size;
            return p;
        }
        spill.resize(size);
        std::size_t have = end_ - pos_;
        std::memcpy(spill.data(), buffer_.data() + pos_, have);
        pos_ = end_ = 0;
        while (have < size) {
            const ssize_t got = read_some(spill.data() + have, size - have);
            if (got <= 0) break;
            have += static_cast<std::size_t>(got);
        }
        std::memset(spill.data() + have, 0, size - have);
        return spill.data();
    }

private:
    ssize_t read_some(char* to, std::size_t n) {
        ssize_t got;
        do {
            got = ::read(fd_, to, n < kBlock ? n : kBlock);
        } while (got < 0 && errno == EINTR);
        return got;
    }

    int fd_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: demo-floor DEMO.dem\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    Reader reader(fd);
    reader.want(16);
    std::vector<char> spill;
    (void)reader.take(16, spill);  // signature and file-information offset

    std::vector<char> restored;
    std::uint64_t commands = 0, stored = 0, restored_bytes = 0;
    while (!reader.empty()) {
        reader.want(15);  // three varints
        const std::uint32_t raw_kind = reader.varint();
        (void)reader.varint();  // tick
        const std::uint32_t size = reader.varint();
        const char* payload = reader.take(size, spill);
        ++commands;
        stored += size;
        if ((raw_kind & 0x40) != 0) {
            std::size_t n = 0;
            if (!::snappy::GetUncompressedLength(payload, size, &n)) return 3;
            if (restored.size() < n) restored.resize(n);
            if (!::snappy::RawUncompress(payload, size, restored.data())) return 3;
            restored_bytes += n;
        }
    }
    ::close(fd);
    std::printf("commands: %llu, stored bytes: %llu, restored bytes: %llu\n",
                static_cast<unsigned long long>(commands), static_cast<unsigned long long>(stored),
                static_cast<unsigned long long>(restored_bytes));
    return 0;
}
