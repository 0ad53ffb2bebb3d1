#pragma once
// The demo reader's view of an open file. The library never calls the operating
// system itself: the application hands it a file, tests hand it memory.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace trevane {

class InputFile {
public:
    virtual ~InputFile() = default;
    // Reads up to buffer.size() bytes at the current position; 0 at the end.
    // An error carries the display text of the operating system's error.
    virtual std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) = 0;
    // Moves to an absolute offset. An error carries the display text of the operating
    // system's error (a pipe cannot seek); the position is then unchanged.
    virtual std::expected<void, std::string> seek(std::uint64_t offset) = 0;
};

}  // namespace trevane
