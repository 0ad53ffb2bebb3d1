#pragma once
// Publishing an output: written whole to a temporary file beside it, flushed to disk,
// then renamed into place, so an output path never holds partial content. Also the
// context messages the application puts over failed file operations.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "command_error.hpp"
#include "platform/files.hpp"
#include "platform/io_error.hpp"

namespace plova {

// Whether `output`, or the temporary file beside it, names the input's file under
// another spelling: a link, a hard link, "./", an absolute path, letter case or a
// short name on Windows.
bool output_reaches_input(const std::string& input, const std::string& output);

// The first steps of every publishing: the output's missing parent directories are
// created; an output or temporary path that reaches the input, and an output that is
// neither a regular file nor a directory, are refused; a stale temporary file left by
// an earlier run is deleted. Returns the temporary path to write.
std::expected<std::string, CommandError> prepare_temporary_output(const std::string& input,
                                                                  const std::string& output);

// The last steps of every publishing, once `file`, open at `temporary`, is complete
// and flushed: unless another run has replaced the temporary file meanwhile, it is
// closed, an existing output (a regular file only) is deleted and the temporary file
// renamed into place. On failure the temporary file stays.
std::expected<void, CommandError> move_into_place(platform::File& file,
                                                  const std::string& temporary,
                                                  const std::string& output);

// Replaces the file at `output` with exactly `bytes`; `input` is the command's input,
// which publishing never touches. A failure after the temporary file is created leaves
// it behind; the next publishing to the same output deletes it.
std::expected<void, CommandError> publish_output(const std::string& input,
                                                 const std::string& output,
                                                 std::span<const std::uint8_t> bytes);

namespace detail {
// Runs when a temporary file is complete and flushed, right before it is checked and
// moved into place: where another run publishing to the same output can step in.
// Tests set it to play that run; empty otherwise.
extern std::function<void(const std::string& temporary)> before_move_into_place;
}  // namespace detail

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
