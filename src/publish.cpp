#include "publish.hpp"

#include "paths.hpp"
#include "platform/files.hpp"

namespace plova {

CommandError context_open_demo(const std::string& input, const platform::IoError& cause) {
    return CommandError::with_context("failed to open demo: " + input, cause);
}

CommandError context_read_script(const std::string& input, const platform::IoError& cause) {
    return CommandError::with_context("failed to read Panorama JavaScript: " + input, cause);
}

CommandError context_read_compiled_resource(const std::string& input,
                                            const platform::IoError& cause) {
    return CommandError::with_context("failed to read compiled voice resource: " + input, cause);
}

CommandError context_open_zstd_demo(const std::string& input, const platform::IoError& cause) {
    return CommandError::with_context("failed to open Zstandard-compressed demo: " + input, cause);
}

CommandError context_create_output_directory(const std::string& directory,
                                             const platform::IoError& cause) {
    return CommandError::with_context("failed to create output directory: " + directory, cause);
}

CommandError context_remove_stale_temporary(const std::string& temporary,
                                            const platform::IoError& cause) {
    return CommandError::with_context("failed to remove stale temporary output: " + temporary,
                                      cause);
}

CommandError context_create_output(const std::string& temporary, const platform::IoError& cause) {
    return CommandError::with_context("failed to create output: " + temporary, cause);
}

CommandError context_replace_output(const std::string& output, const platform::IoError& cause) {
    return CommandError::with_context("failed to replace output: " + output, cause);
}

CommandError context_publish_output(const std::string& temporary, const std::string& output,
                                    const platform::IoError& cause) {
    return CommandError::with_context("failed to publish " + temporary + " as " + output, cause);
}

bool output_reaches_input(const std::string& input, const std::string& output) {
    return platform::same_file(input, output) ||
           platform::same_file(input, temporary_output_path(output));
}

std::expected<std::string, CommandError> prepare_temporary_output(const std::string& input,
                                                                  const std::string& output) {
    if (auto dir = parent(output)) {
        if (auto made = platform::create_dir_all(*dir); !made) {
            return std::unexpected(context_create_output_directory(*dir, made.error()));
        }
    }
    std::string temporary = temporary_output_path(output);
    // Checked again now that the directories exist: "new/../a.dem" reaches the input
    // only once "new" does. Before anything is deleted or created.
    if (output_reaches_input(input, output)) {
        return std::unexpected(CommandError::from_text("input and output paths must differ"));
    }
    if (const auto info = platform::file_info(output);
        info && info->kind == platform::FileKind::Other) {
        return std::unexpected(
            context_replace_output(output, platform::io_error("not a regular file")));
    }
    if (platform::exists(temporary)) {
        if (auto removed = platform::remove_file(temporary); !removed) {
            return std::unexpected(context_remove_stale_temporary(temporary, removed.error()));
        }
    }
    return temporary;
}

namespace detail {
std::function<void(const std::string& temporary)> before_move_into_place;
}  // namespace detail

namespace {

// Whether the temporary path still names the file this run created, `mine` being its
// identity. Another run publishing to the same output deletes it as stale and makes
// its own. When the system keeps no identity for the file, nothing can be told apart.
bool still_ours(const std::optional<platform::FileInfo>& mine, const std::string& temporary) {
    if (!mine || !mine->id) return true;
    const auto there = platform::file_info(temporary);
    return there && there->id == mine->id;
}

// Deletes the output when it is a regular file. A link that leads to a directory is
// refused as the directory it stands for, and stays.
std::expected<void, CommandError> remove_old_output(const std::string& output) {
    const auto info = platform::file_info(output);
    if (!info) return {};
    if (info->kind == platform::FileKind::Directory) {
        return std::unexpected(context_replace_output(output, platform::directory_error()));
    }
    if (info->kind == platform::FileKind::Other) {
        return std::unexpected(
            context_replace_output(output, platform::io_error("not a regular file")));
    }
    if (auto removed = platform::remove_file(output); !removed) {
        return std::unexpected(context_replace_output(output, removed.error()));
    }
    return {};
}

}  // namespace

std::expected<void, CommandError> move_into_place(platform::File& file,
                                                  const std::string& temporary,
                                                  const std::string& output) {
    if (detail::before_move_into_place) detail::before_move_into_place(temporary);
    // Asked while the file is open, so that its identity cannot pass to a new file, and
    // again once it is closed: Windows lets another run delete an open file, and the
    // file goes only when it is closed.
    const auto mine = file.info();
    const bool ours_while_open = still_ours(mine, temporary);
    file.close();
    if (!ours_while_open || !still_ours(mine, temporary)) {
        return std::unexpected(context_publish_output(
            temporary, output,
            platform::io_error("the temporary file was replaced by another run")));
    }
    if (auto removed = remove_old_output(output); !removed) return removed;
    if (auto renamed = platform::rename_replace(temporary, output); !renamed) {
        return std::unexpected(context_publish_output(temporary, output, renamed.error()));
    }
    return {};
}

std::expected<void, CommandError> publish_output(const std::string& input,
                                                 const std::string& output,
                                                 std::span<const std::uint8_t> bytes) {
    auto prepared = prepare_temporary_output(input, output);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    const std::string& temporary = *prepared;

    auto file = platform::File::create_new(temporary);
    if (!file) return std::unexpected(context_create_output(temporary, file.error()));
    // A failed write or flush leaves the temporary file, closed, for the next run.
    if (auto written = platform::write_all(*file, bytes); !written) {
        return std::unexpected(CommandError::from_error(written.error()));
    }
    if (auto synced = file->sync(); !synced) {
        return std::unexpected(CommandError::from_error(synced.error()));
    }
    return move_into_place(*file, temporary, output);
}

}  // namespace plova
