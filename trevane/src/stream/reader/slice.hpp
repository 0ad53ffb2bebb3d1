#pragma once
// BitReader: the bit-packed streams inside network packets (message headers, the
// serializer blob, string-table entries, entity streams, field values).
//
// Least significant bit first: bit k of the stream is bit (k mod 8) of byte (k div 8),
// and the first bit read becomes bit 0 of the result. Running out of data is never an
// error: bits past the end read as zero, and a read that needs more bits than remain
// empties the reader for good.
//
// Performance notes: the reader is built on the stack for every packet, table update
// and entity stream, and its reads run for every header, entry and field, so it
// allocates nothing (the string scratch is a member) and keeps up to 63 bits in one
// word. A refill moves up to seven whole bytes with a single unaligned 8-byte load and
// leaves at least 56 bits held whenever data remains, so every fixed-width read, the
// ubitvars (at most 35 bits) and varint32 (at most 40) decode from the word with one
// conditional refill. Reads refill only when they hold fewer bits than they may need;
// a refill does not change what is read, only where the bits are held.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fault.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trevane {

// Appends `bytes` to `out` as UTF-8, replacing every maximal subpart of an ill-formed
// sequence with U+FFFD (the Unicode recommended practice, which is also what the
// WHATWG decoder does): a byte that cannot start a sequence is one subpart; a valid
// lead byte followed by fewer valid continuation bytes than it needs is one subpart
// that ends before the first byte that does not fit, and that byte is read afresh.
inline void append_utf8_lossy(std::span<const std::uint8_t> bytes, std::string& out) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    const std::size_t n = bytes.size();
    const auto* chars = reinterpret_cast<const char*>(bytes.data());
    out.reserve(out.size() + n);
    std::size_t i = 0;
    while (i < n) {
        const std::size_t ascii_start = i;
        while (i < n && bytes[i] < 0x80) ++i;
        out.append(chars + ascii_start, i - ascii_start);
        if (i == n) break;

        const std::uint8_t lead = bytes[i];
        std::size_t need = 0;
        std::uint8_t low = 0x80;  // bounds of the byte after the lead
        std::uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            if (lead == 0xE0) low = 0xA0;   // overlong
            if (lead == 0xED) high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            if (lead == 0xF0) low = 0x90;   // overlong
            if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            out.append(kReplacement, 3);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::size_t got = 0;
        while (got < need && j < n && bytes[j] >= low && bytes[j] <= high) {
            low = 0x80;
            high = 0xBF;
            ++j;
            ++got;
        }
        if (got == need) {
            out.append(chars + i, j - i);
        } else {
            out.append(kReplacement, 3);
        }
        i = j;
    }
}

class BitReader {
public:
    struct Peek {
        std::uint32_t value;
        bool enough;  // at least the requested bits are held, so `value` is all data
    };

    // The bytes are borrowed: they must outlive the reader.
    explicit BitReader(std::span<const std::uint8_t> data) noexcept
        : next_(data.data()), left_(data.size()) {}

    // True while at least 8 unread bits remain.
    bool has_byte_left() const noexcept { return left_ + bit_count_ / 8 > 0; }

    // Number of unread bits.
    std::uint64_t bits_left() const noexcept { return bit_count_ + 8 * left_; }

    // The next n bits, n from 0 to 32 (wider is an internal fault: callers reduce
    // widths taken from input first).
    std::uint32_t read_bits(std::uint32_t n) {
        if (n > 32) [[unlikely]] {
            internal_fault("bit read wider than 32 bits");
        }
        if (bit_count_ < n) refill();
        return static_cast<std::uint32_t>(take(n));
    }

    bool read_bool() noexcept {
        if (bit_count_ == 0) refill();
        return take(1) != 0;
    }

    // 6 bits v, then 0, 4, 8 or 28 more bits (chosen by bits 4 and 5 of v) above v's
    // low 4 bits.
    std::uint32_t read_ubitvar() noexcept {
        static constexpr std::uint8_t kExtra[4] = {0, 4, 8, 28};
        if (bit_count_ < 34) refill();
        if (bit_count_ >= 34) [[likely]] {
            // Every bit it may take is held: no end-of-data bookkeeping per step (the
            // packet loop reads one ubitvar and one varint32 per message).
            const auto v = static_cast<std::uint32_t>(bits_ & 63);
            const std::uint32_t extra = kExtra[v >> 4];
            const auto high = static_cast<std::uint32_t>((bits_ >> 6) & low_mask(extra));
            bits_ >>= 6 + extra;
            bit_count_ -= 6 + extra;
            return (v & 15) | (high << 4);
        }
        const auto v = static_cast<std::uint32_t>(take(6));
        const auto high = static_cast<std::uint32_t>(take(kExtra[v >> 4]));
        return (v & 15) | (high << 4);
    }

    // A prefix of up to four bits picks the width: 1 -> 2 bits, 01 -> 4, 001 -> 10,
    // 0001 -> 17, 0000 -> 31 (prefix bits in reading order).
    std::uint32_t read_ubitvar_field_path() noexcept {
        static constexpr std::uint8_t kWidth[5] = {2, 4, 10, 17, 31};
        if (bit_count_ < 35) refill();
        // The first set bit among the four prefix bits; 4 when none is set.
        const auto zeros = static_cast<std::uint32_t>(
            std::countr_zero(static_cast<std::uint32_t>(bits_ & 15) | 16u));
        take(std::min(zeros + 1, 4u));
        return static_cast<std::uint32_t>(take(kWidth[zeros]));
    }

    // At most five bytes; of the fifth only the low 4 bits count and it always ends
    // the value.
    std::uint32_t read_varint32() noexcept {
        if (bit_count_ < 40) refill();
        std::uint32_t result = 0;
        if (bit_count_ >= 40) [[likely]] {
            // All five bytes it may take are held, as for read_ubitvar.
            for (std::uint32_t i = 0; i < 4; ++i) {
                const auto b = static_cast<std::uint32_t>(bits_ >> (8 * i)) & 0xFF;
                result |= (b & 0x7F) << (7 * i);
                if ((b & 0x80) == 0) {
                    bits_ >>= 8 * (i + 1);
                    bit_count_ -= 8 * (i + 1);
                    return result;
                }
            }
            result |= (static_cast<std::uint32_t>(bits_ >> 32) & 0x0F) << 28;
            bits_ >>= 40;
            bit_count_ -= 40;
            return result;
        }
        for (std::uint32_t i = 0; i < 4; ++i) {
            const auto b = static_cast<std::uint32_t>(take(8));
            result |= (b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) return result;
        }
        return result | ((static_cast<std::uint32_t>(take(8)) & 0x0F) << 28);
    }

    // Zig-zag: 0 -> 0, 1 -> -1, 2 -> 1, 3 -> -2.
    std::int32_t read_signed_varint32() noexcept {
        const std::uint32_t v = read_varint32();
        return static_cast<std::int32_t>((v >> 1) ^ (0u - (v & 1)));
    }

    // No byte limit: groups land at bit (7i mod 64). Past the end a zero byte ends it.
    std::uint64_t read_varint64() noexcept {
        std::uint64_t result = 0;
        std::uint32_t shift = 0;
        for (;;) {
            if (bit_count_ < 8) refill();
            const std::uint64_t b = take(8);
            result |= (b & 0x7F) << shift;
            if ((b & 0x80) == 0) return result;
            shift = (shift + 7) & 63;
        }
    }

    // 64 raw bits; fewer than 64 unread bits is an internal fault.
    std::uint64_t read_u64() {
        if (bits_left() < 64) [[unlikely]] {
            internal_fault("64-bit read past the end of a bit stream");
        }
        refill();
        const std::uint64_t low = take(56);
        refill();
        return low | (take(8) << 56);
    }

    // Bytes up to a zero byte (consumed, not kept) or the end of the data, as text with
    // invalid UTF-8 replaced. More than 512 bytes before the zero is an internal fault.
    std::string read_string() {
        std::size_t count = 0;
        for (;;) {
            if (bit_count_ < 8) refill();
            const auto b = static_cast<std::uint8_t>(take(8));
            if (b == 0) break;
            if (count == scratch_.size()) [[unlikely]] {
                internal_fault("string longer than 512 bytes in a bit stream");
            }
            scratch_[count++] = b;
        }
        std::string text;
        append_utf8_lossy(std::span<const std::uint8_t>(scratch_.data(), count), text);
        return text;
    }

    // All or nothing: when at least 8n unread bits remain, `out` becomes the next n
    // bytes (its capacity reused), the reader advances and the result is true.
    // Otherwise the result is false, `out` is left empty (the caller stands for the n
    // zero bytes itself, so no huge n is ever allocated) and the reader does not move.
    [[nodiscard]] bool read_bytes_into(std::uint32_t n, std::vector<std::uint8_t>& out) {
        if (!has_bytes(n)) {
            out.clear();
            return false;
        }
        out.resize(n);
        copy_bytes(out.data(), n);
        return true;
    }

    // The same, into memory that reserve(n) returns (room for n bytes, any content),
    // called only when the n bytes are there: the caller's buffer need not be zeroed
    // first, and a claimed size beyond the data allocates nothing.
    template <class Reserve>
    [[nodiscard]] bool read_bytes_with(std::uint32_t n, Reserve&& reserve) {
        if (!has_bytes(n)) return false;
        copy_bytes(reserve(std::size_t{n}), n);
        return true;
    }

    // The same condition as read_bytes_into; advances by 8n bits without copying.
    [[nodiscard]] bool skip_bytes(std::uint32_t n) noexcept {
        if (!has_bytes(n)) return false;
        const std::uint32_t held = bit_count_ / 8;
        if (n <= held) {
            take(8 * n);
            return true;
        }
        take(8 * held);
        // Fewer than 8 bits held now: they are followed by the bytes at next_.
        const std::size_t m = n - held;
        const std::uint32_t r = bit_count_;
        bits_ = r == 0 ? 0 : next_[m - 1] >> (8 - r);
        next_ += m;
        left_ -= m;
        return true;
    }

    // n bytes; all n are zero when fewer than 8n bits remain, and then nothing is
    // consumed. That result is allocated in full: where n comes from input, use
    // read_bytes_into or skip_bytes (or check bits_left) instead.
    std::vector<std::uint8_t> read_bytes(std::uint32_t n) {
        std::vector<std::uint8_t> out;
        if (!read_bytes_into(n, out)) out.assign(n, 0);
        return out;
    }

    // n div 8 whole bytes exactly as read_bytes (all or nothing), then, when n mod 8 is
    // not 0, one byte holding the next n mod 8 bits (always consumed). The same
    // allocation caveat as read_bytes applies.
    std::vector<std::uint8_t> read_bits_as_bytes(std::uint32_t n) {
        const std::uint32_t whole = n / 8;
        const std::uint32_t rest = n % 8;
        std::vector<std::uint8_t> out;
        out.reserve(std::size_t{whole} + (rest != 0 ? 1 : 0));
        if (!read_bytes_into(whole, out)) out.assign(whole, 0);
        if (rest != 0) out.push_back(static_cast<std::uint8_t>(read_bits(rest)));
        return out;
    }

    // The next n bits (n at most 8) without consuming them, and whether n bits are
    // held; when not, the data has fewer than n bits left and the rest read as zero.
    [[nodiscard]] Peek peek_bits(std::uint32_t n) {
        if (n > 8) [[unlikely]] {
            internal_fault("bit peek wider than 8 bits");
        }
        if (bit_count_ < n) refill();
        return Peek{static_cast<std::uint32_t>(bits_ & low_mask(n)), bit_count_ >= n};
    }

    // At least the next n bits (n at most 56) in the low bits of the result, with no
    // refill when that many are held already; a decoder of several small fields takes
    // them from this one word and then consumes what it used with skip_peeked(). When
    // the data has fewer than n bits left, the bits past its end are zero, as reads
    // would give them.
    std::uint64_t peek_word(std::uint32_t n) {
        if (n > 56) [[unlikely]] {
            internal_fault("bit peek wider than 56 bits");
        }
        if (bit_count_ < n) refill();
        return bits_ & low_mask(n);
    }

    // Consumes n bits of the word peek_word(m) gave, n at most m: the same as reading
    // them, past the end of the data too.
    void skip_peeked(std::uint32_t n) noexcept { take(n); }

    // Consumes n bits (at most 32), normally the ones just peeked.
    void skip_bits(std::uint32_t n) {
        if (n > 32) [[unlikely]] {
            internal_fault("bit skip wider than 32 bits");
        }
        if (bit_count_ < n) refill();
        take(n);
    }

private:
    static constexpr std::uint64_t low_mask(std::uint32_t n) noexcept {
        return (std::uint64_t{1} << n) - 1;  // n < 64
    }

    static std::uint64_t load_le64(const std::uint8_t* p) noexcept {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
        return w;
    }

    static void store_le64(std::uint8_t* p, std::uint64_t w) noexcept {
        if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
        std::memcpy(p, &w, 8);
    }

    // Tops `bits_` up from `next_`. Afterwards at least 56 bits are held unless the
    // data is exhausted (left_ == 0). Never reads past the last byte.
    void refill() noexcept {
        if (left_ >= 8) {
            bits_ |= load_le64(next_) << bit_count_;
            const std::uint32_t taken = (63 - bit_count_) / 8;
            next_ += taken;
            left_ -= taken;
            bit_count_ += 8 * taken;
        } else if (left_ > 0) {
            std::uint64_t w = 0;
            std::memcpy(&w, next_, static_cast<std::size_t>(left_));
            if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
            bits_ |= w << bit_count_;
            const auto taken =
                static_cast<std::uint32_t>(std::min<std::uint64_t>((63 - bit_count_) / 8, left_));
            next_ += taken;
            left_ -= taken;
            bit_count_ += 8 * taken;
        }
    }

    // Consumes n held bits (n < 64). Past the end the count stops at 0; the bits above
    // the held ones are zero then, so the value has zeros where data ran out.
    std::uint64_t take(std::uint32_t n) noexcept {
        const std::uint64_t v = bits_ & low_mask(n);
        bits_ >>= n;
        bit_count_ -= std::min(n, bit_count_);
        return v;
    }

    bool has_bytes(std::uint32_t n) const noexcept {
        return std::uint64_t{bit_count_ / 8} + left_ >= n;
    }

    // Copies the next n bytes to dst; the caller checked has_bytes(n).
    void copy_bytes(std::uint8_t* dst, std::size_t n) noexcept {
        std::size_t k = 0;
        if (n >= 8) {
            // The whole bytes held (at most 7) in one store; the bytes stored after them
            // are the stream's next ones or zeros, and are overwritten below.
            k = bit_count_ / 8;
            store_le64(dst, bits_);
            take(static_cast<std::uint32_t>(8 * k));
        } else {
            while (k < n && bit_count_ >= 8) dst[k++] = static_cast<std::uint8_t>(take(8));
        }
        const std::size_t m = n - k;
        if (m == 0) return;
        // Fewer than 8 bits are held: r of them, then the bytes at next_.
        const std::uint32_t r = bit_count_;
        std::uint8_t* out = dst + k;
        if (r == 0) {
            std::memcpy(out, next_, m);
            bits_ = 0;  // drop any pre-loaded bits of the bytes skipped over
        } else if (m < 8 && n >= 8 && left_ >= 8) {
            // A few bytes after the held ones (a net tick's payload): one shifted word,
            // stored as the last 8 bytes of dst with the held bytes already there kept,
            // instead of the byte loop below (11 instructions a byte).
            const std::uint64_t w = (load_le64(next_) << r) | (bits_ & low_mask(r));
            std::uint8_t* last = dst + n - 8;  // out + m - 8, at or after dst
            const auto keep = static_cast<std::uint32_t>(8 * (8 - m));  // 8 to 56 bits
            store_le64(last, (load_le64(last) & low_mask(keep)) | (w << keep));
            bits_ = next_[m - 1] >> (8 - r);
        } else {
            std::uint64_t carry = bits_ & low_mask(r);
            std::size_t j = 0;
            if (m >= 8) {
                const std::uint64_t w = load_le64(next_);
                store_le64(out, (w << r) | carry);
                // Each later word takes its carry from the word before it in the source,
                // so the words are independent: two at a time where SSE2 is there (the
                // svc payloads handed to observers are copied this way, 1.5 KB a tick).
                j = 8;
#if defined(__SSE2__)
                const __m128i left = _mm_cvtsi32_si128(static_cast<int>(r));
                const __m128i right = _mm_cvtsi32_si128(static_cast<int>(64 - r));
                for (; j + 16 <= m; j += 16) {
                    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next_ + j));
                    const __m128i b =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(next_ + j - 8));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j),
                                     _mm_or_si128(_mm_sll_epi64(a, left), _mm_srl_epi64(b, right)));
                }
#endif
                for (; j + 8 <= m; j += 8) {
                    store_le64(out + j, (load_le64(next_ + j) << r) |
                                            (load_le64(next_ + j - 8) >> (64 - r)));
                }
                if (j < m) {
                    // The last word again, ending at m: its first bytes are rewritten
                    // with the same values.
                    store_le64(out + m - 8,
                               (load_le64(next_ + m - 8) << r) | (next_[m - 9] >> (8 - r)));
                    j = m;
                }
                carry = next_[m - 1] >> (8 - r);
            }
            for (; j < m; ++j) {
                const std::uint32_t b = next_[j];
                out[j] = static_cast<std::uint8_t>((b << r) | carry);
                carry = b >> (8 - r);
            }
            bits_ = carry;
        }
        next_ += m;
        left_ -= m;
    }

    // Invariant: the unread bits are the bit_count_ low bits of bits_ followed by the
    // left_ bytes at next_. Above bit_count_, bits_ holds zeros or the true following
    // bits (a refill may pre-load part of the next byte; the next refill ORs the same
    // bits in at the same place).
    const std::uint8_t* next_;
    std::uint64_t left_;
    std::uint64_t bits_ = 0;
    std::uint32_t bit_count_ = 0;  // 0 to 63
    std::array<std::uint8_t, 512> scratch_{};
};

}  // namespace trevane
