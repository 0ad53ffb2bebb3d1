#pragma once
// Standard output and standard error, written whole.

#include <expected>
#include <string_view>

#include "platform/io_error.hpp"

namespace plova::platform {

// Writes every byte of `text`, retrying interrupted and partial writes.
std::expected<void, IoError> write_stdout(std::string_view text);
std::expected<void, IoError> write_stderr(std::string_view text);

// Called once at start. A closed pipe must turn into a failed write, not a signal
// that ends the process (POSIX); the C runtime's descriptors must not translate "\n"
// (Windows), should anything write through them.
void prepare_standard_streams();

}  // namespace plova::platform
