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

// Whether `output`, or the temporary file beside it, is the input: the same path by
// spelling, or the input's file under another spelling (a link, a hard link, "./", an
// absolute path, letter case or a short name on Windows). An identity that cannot be
// read proves nothing either way: the system's error, under the context of the step
// that path is for (replacing the output, removing a stale temporary file), the
// input's alone.
std::expected<bool, CommandError> output_reaches_input(const std::string& input,
                                                       const std::string& output);

// The first steps of every publishing: an output that keeps a name with a trailing dot
// or space (kept_trailing_dot_or_space) is refused before anything else; the output's
// missing parent directories are created; an output or temporary path that reaches
// the input, and an output that is neither a regular file nor a directory, are
// refused; a stale temporary file left by an earlier run is deleted, unless a live run
// holds it, it is no regular file, or it is the output's or the input's file
// (platform::remove_stale). Returns the temporary path to create with
// platform::File::create_new, which holds it for this run.
std::expected<std::string, CommandError> prepare_temporary_output(const std::string& input,
                                                                  const std::string& output);

// The last steps of every publishing, once `file`, created at `temporary`, is complete
// and flushed: unless the temporary path names another file by now, it is renamed
// over the output in one step while the old output is held (platform::OldOutput), so
// never over a file that a live run holds (an output that is a directory, or a link to
// one, is refused too), then checked to be in place, and closed. The output path holds
// the old output or the new one at every moment. On failure the temporary file stays.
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
// The moments of a publishing at which another run publishing to the same output can
// step in, in their order. The temporary file is held by this run from its creation
// until after the rename.
enum class PublishSeam {
    BeforeStaleRemoval,  // nothing of this run's exists yet
    BeforeCreate,        // no stale temporary file is left; this run's is created next
    AfterCreate,         // the temporary file is created, still empty
    AfterFlush,          // it is complete and on the storage device
    BeforeRename,        // it has been checked; the old output is held next
    OutputHeld,          // it has been checked, the old output is held; the rename is next
    AfterRename,         // it is in place, not yet checked there nor closed
};
// Tests set this to play the other run, or to stop a run there; empty otherwise.
extern std::function<void(PublishSeam seam, const std::string& temporary)> publish_seam;
void at_seam(PublishSeam seam, const std::string& temporary);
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
