#pragma once
// Publishing an output: written whole to a temporary file beside it, flushed to disk,
// then renamed into place, so an output path never holds partial content. Also the
// context messages the application puts over failed file operations.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "command_error.hpp"
#include "platform/io_error.hpp"

namespace plova {

// Replaces the file at `output` with exactly `bytes`. A failure after the temporary
// file is created leaves it behind; the next publishing to the same output deletes it.
// The first steps of every publishing: the output's missing parent directories are
// created and a stale temporary file left by an earlier run is deleted. Returns the
// temporary path to write.
std::expected<std::string, CommandError> prepare_temporary_output(const std::string& output);

std::expected<void, CommandError> publish_output(const std::string& output,
                                                 std::span<const std::uint8_t> bytes);

// Context messages: the failed operation's text and path, the OS error as the cause.
CommandError context_open_demo(const std::string& input, const platform::IoError& cause);
CommandError context_read_script(const std::string& input, const platform::IoError& cause);
CommandError context_read_compiled_resource(const std::string& input,
                                            const platform::IoError& cause);
CommandError context_open_zstd_demo(const std::string& input, const platform::IoError& cause);
CommandError context_create_output_directory(const std::string& directory,
                                             const platform::IoError& cause);
CommandError context_remove_stale_temporary(const std::string& temporary,
                                            const platform::IoError& cause);
CommandError context_create_output(const std::string& temporary, const platform::IoError& cause);
CommandError context_replace_output(const std::string& output, const platform::IoError& cause);
CommandError context_publish_output(const std::string& temporary, const std::string& output,
                                    const platform::IoError& cause);

using ContextMaker = CommandError (*)(const std::string& path, const platform::IoError& cause);

}  // namespace plova
