#pragma once
// An InputFile over bytes in memory, with the faults of a real file on demand.
//
//   MemoryFile file(DemoWriter().sync_tick(0).file_info().bytes());
//   file.max_read(3)                              // every read returns at most 3 bytes
//       .fail_after(100, "Input/output error (os error 5)");
//
// Faults, each independent of the others:
// - fail_first_read: the first read fails with the text; later reads behave normally.
// - fail_after(n): reads deliver at most n bytes in total (across seeks); once n bytes
//   have been delivered, every read fails with the text.
// - max_read(k): each read returns at most k bytes (short reads).
// - fail_seeks(text, from): the from-th seek (counting from 1) and every later one fail
//   with the text and leave the position unchanged.
// A seek to any offset succeeds otherwise; reading at or past the end returns 0.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "stream/reader/input.hpp"
#include "support/proto_writer.hpp"

namespace plova::testing {

class MemoryFile : public trevane::InputFile {
public:
    explicit MemoryFile(Bytes data) : data_(std::move(data)) {}

    MemoryFile& fail_first_read(std::string error);
    MemoryFile& fail_after(std::uint64_t delivered_bytes, std::string error);
    MemoryFile& max_read(std::size_t bytes_per_read);
    MemoryFile& fail_seeks(std::string error, std::size_t from = 1);

    // A file that reads and seeks this one, for a reader to own while the test keeps
    // this one: what was done to it can be asked after the reader is gone.
    std::unique_ptr<trevane::InputFile> lend();

    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override;
    std::expected<void, std::string> seek(std::uint64_t offset) override;

    // What the reader has done so far.
    std::uint64_t position() const { return position_; }
    std::uint64_t delivered() const { return delivered_; }
    std::size_t read_calls() const { return read_calls_; }
    std::size_t seek_calls() const { return seek_calls_; }

private:
    Bytes data_;
    std::uint64_t position_ = 0;
    std::uint64_t delivered_ = 0;
    std::size_t read_calls_ = 0;
    std::size_t seek_calls_ = 0;
    std::optional<std::string> first_read_error_;
    std::optional<std::uint64_t> fail_after_;
    std::string fail_after_error_;
    std::optional<std::size_t> max_read_;
    std::optional<std::size_t> fail_seeks_from_;
    std::string fail_seeks_error_;
};

}  // namespace plova::testing
