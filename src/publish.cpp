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

std::expected<std::string, CommandError> prepare_temporary_output(const std::string& output) {
    if (auto dir = parent(output)) {
        if (auto made = platform::create_dir_all(*dir); !made) {
            return std::unexpected(context_create_output_directory(*dir, made.error()));
        }
    }
    std::string temporary = temporary_output_path(output);
    if (platform::exists(temporary)) {
        if (auto removed = platform::remove_file(temporary); !removed) {
            return std::unexpected(context_remove_stale_temporary(temporary, removed.error()));
        }
    }
    return temporary;
}

std::expected<void, CommandError> publish_output(const std::string& output,
                                                 std::span<const std::uint8_t> bytes) {
    auto prepared = prepare_temporary_output(output);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    const std::string& temporary = *prepared;

    {
        auto file = platform::File::create_new(temporary);
        if (!file) return std::unexpected(context_create_output(temporary, file.error()));
        // A failed write or flush leaves the temporary file, closed, for the next run.
        if (auto written = platform::write_all(*file, bytes); !written) {
            return std::unexpected(CommandError::from_error(written.error()));
        }
        if (auto synced = file->sync(); !synced) {
            return std::unexpected(CommandError::from_error(synced.error()));
        }
        file->close();
    }

    if (platform::exists(output)) {
        if (auto removed = platform::remove_file(output); !removed) {
            return std::unexpected(context_replace_output(output, removed.error()));
        }
    }
    if (auto renamed = platform::rename_replace(temporary, output); !renamed) {
        return std::unexpected(context_publish_output(temporary, output, renamed.error()));
    }
    return {};
}

}  // namespace plova
