#pragma once
// A reusable byte buffer for payloads whose length comes from the file.
//
// A frame may claim up to 4 GiB while the file holds far less; the bytes the file
// does not supply read as zero. Large requests are taken from calloc, whose fresh
// pages are zero without being touched, so a claimed length costs address space
// but not memory; the zero tail is never written. Small requests reuse one
// allocation across commands.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <utility>

namespace trevane {

class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept { swap(other); }
    ByteBuffer& operator=(ByteBuffer&& other) noexcept {
        ByteBuffer tmp(std::move(other));
        swap(tmp);
        return *this;
    }
    ~ByteBuffer() { std::free(data_); }

    // Makes room for n bytes and returns their start; the content is unspecified
    // until the caller writes it or calls zero_from. Throws std::bad_alloc.
    std::uint8_t* prepare(std::size_t n) {
        if (n > capacity_ || capacity_ > kReuseLimit) {
            // A fresh zeroed block: the caller's unwritten tail is already zero.
            std::free(data_);
            data_ = nullptr;
            capacity_ = 0;
            void* p = std::calloc(n == 0 ? 1 : n, 1);
            if (p == nullptr) throw std::bad_alloc();
            data_ = static_cast<std::uint8_t*>(p);
            capacity_ = n;
            fresh_ = true;
        } else {
            fresh_ = false;
        }
        size_ = n;
        return data_;
    }

    // Zeroes bytes [from, size), skipping the work when the block is fresh.
    void zero_from(std::size_t from) {
        if (!fresh_ && from < size_) std::memset(data_ + from, 0, size_ - from);
    }

    std::span<const std::uint8_t> view() const { return {data_, size_}; }
    std::size_t size() const { return size_; }

private:
    // Above this a buffer is not kept for reuse, so one huge frame does not pin
    // its memory for the rest of the run.
    static constexpr std::size_t kReuseLimit = 16u << 20;

    void swap(ByteBuffer& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(capacity_, o.capacity_);
        std::swap(size_, o.size_);
        std::swap(fresh_, o.fresh_);
    }

    std::uint8_t* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    bool fresh_ = false;
};

// Zeros for payloads that read as zero in full (a size beyond the data that holds it).
// One calloc'd block, grown on demand and never written, so it needs no clearing; its
// untouched pages cost address space, not memory, however large the claimed size.
class ZeroBytes {
public:
    ZeroBytes() = default;
    ZeroBytes(const ZeroBytes&) = delete;
    ZeroBytes& operator=(const ZeroBytes&) = delete;
    ZeroBytes(ZeroBytes&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    ZeroBytes& operator=(ZeroBytes&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~ZeroBytes() { std::free(data_); }

    // n zero bytes, valid until the next call that asks for more. Throws std::bad_alloc.
    std::span<const std::uint8_t> view(std::size_t n) {
        if (n > size_) {
            std::free(data_);
            data_ = nullptr;
            size_ = 0;
            void* p = std::calloc(n, 1);
            if (p == nullptr) throw std::bad_alloc();
            data_ = static_cast<std::uint8_t*>(p);
            size_ = n;
        }
        return {data_, n};
    }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace trevane
