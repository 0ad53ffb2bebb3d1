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

std::expected<bool, CommandError> output_reaches_input(const std::string& input,
                                                       const std::string& output) {
    const std::string temporary = temporary_output_path(output);
    if (paths_equal(input, output) || paths_equal(input, temporary)) return true;
    const auto in = platform::identity_of(input);
    if (!in) return std::unexpected(CommandError::from_error(in.error()));
    if (!*in) return false;
    const auto out = platform::identity_of(output);
    if (!out) return std::unexpected(context_replace_output(output, out.error()));
    if (*out == *in) return true;
    const auto part = platform::identity_of(temporary);
    if (!part) return std::unexpected(context_remove_stale_temporary(temporary, part.error()));
    return *part == *in;
}

std::expected<std::string, CommandError> prepare_temporary_output(const std::string& input,
                                                                  const std::string& output) {
    // A name that keeps the trailing dot or space Windows strips elsewhere (inside a
    // verbatim path) is one that the check below cannot see as the input's, and the
    // rename may land on the stripped name all the same. Refused before anything is
    // made or deleted.
    switch (kept_trailing_dot_or_space(output)) {
        case KeptTrailingDotOrSpace::InFolder:
            return std::unexpected(context_create_output_directory(parent(output).value_or(""),
                                                                   platform::invalid_name_error()));
        case KeptTrailingDotOrSpace::InLastComponent:
            return std::unexpected(context_create_output(temporary_output_path(output),
                                                         platform::invalid_name_error()));
        case KeptTrailingDotOrSpace::None:
            break;
    }
    if (auto dir = parent(output)) {
        if (auto made = platform::create_dir_all(*dir); !made) {
            return std::unexpected(context_create_output_directory(*dir, made.error()));
        }
    }
    std::string temporary = temporary_output_path(output);
    // Checked again now that the directories exist: "new/../a.dem" reaches the input
    // only once "new" does. Before anything is deleted or created.
    auto reaches = output_reaches_input(input, output);
    if (!reaches) return std::unexpected(std::move(reaches.error()));
    if (*reaches) {
        return std::unexpected(CommandError::from_text("input and output paths must differ"));
    }
    if (const auto info = platform::file_info(output);
        info && info->kind == platform::FileKind::Other) {
        return std::unexpected(
            context_replace_output(output, platform::io_error("not a regular file")));
    }
    detail::at_seam(detail::PublishSeam::BeforeStaleRemoval, temporary);
    // Whatever the temporary path leads to, the output and the input are never deleted
    // as stale.
    const std::string keep[] = {output, input};
    if (auto removed = platform::remove_stale(temporary, keep); !removed) {
        return std::unexpected(context_remove_stale_temporary(temporary, removed.error()));
    }
    detail::at_seam(detail::PublishSeam::BeforeCreate, temporary);
    return temporary;
}

namespace detail {

std::function<void(PublishSeam seam, const std::string& temporary)> publish_seam;

void at_seam(PublishSeam seam, const std::string& temporary) {
    if (publish_seam) publish_seam(seam, temporary);
}

}  // namespace detail

namespace {

// Why the entry at `path` is not this run's open file, when it is not: nothing there,
// or another file (a link to this run's file too, which would dangle once the run
// is done), or the failure of either look. Only where the system keeps no identity
// for such a file at all can nothing be told apart.
std::optional<platform::IoError> not_named(const platform::File& file, const std::string& path,
                                           const char* when_gone) {
    const auto mine = file.identity();
    if (!mine) return mine.error();
    if (!*mine) return std::nullopt;
    const auto there = platform::entry_info(path);
    if (!there) {
        if (when_gone != nullptr && platform::names_nothing(there.error())) {
            return platform::io_error(when_gone);
        }
        return there.error();
    }
    if (there->id != *mine) return platform::io_error("the temporary file was replaced");
    return std::nullopt;
}

// Whether the temporary path still names the file this run created. No run of this
// tool deletes or moves a file another run holds, but other programs may.
std::optional<platform::IoError> temporary_not_ours(const platform::File& file,
                                                    const std::string& temporary) {
    return not_named(file, temporary, "the temporary file was removed");
}

// The rename replaces a regular file at the output, or a link itself; an output that
// is a directory, or a link that leads to one, is refused as the directory it stands
// for, and stays.
std::expected<void, CommandError> refuse_unreplaceable_output(const std::string& output) {
    const auto info = platform::file_info(output);
    if (!info || info->kind == platform::FileKind::Regular) return {};
    if (info->kind == platform::FileKind::Directory) {
        return std::unexpected(context_replace_output(output, platform::directory_error()));
    }
    return std::unexpected(
        context_replace_output(output, platform::io_error("not a regular file")));
}

}  // namespace

std::expected<void, CommandError> move_into_place(platform::File& file,
                                                  const std::string& temporary,
                                                  const std::string& output) {
    const auto fail = [&](platform::IoError cause) {
        return std::unexpected(context_publish_output(temporary, output, cause));
    };
    // The file is still open, so its identity cannot have passed to another file.
    if (auto cause = temporary_not_ours(file, temporary)) return fail(std::move(*cause));
    if (auto refused = refuse_unreplaceable_output(output); !refused) return refused;
    detail::at_seam(detail::PublishSeam::BeforeRename, temporary);
    // Held from before the rename until after it, so that no run can take the old
    // output meanwhile; a file that a live run holds is never replaced. When nothing
    // was there and something appeared before the rename, it is looked at again.
    for (int look = 0;; ++look) {
        auto old = platform::OldOutput::hold(output, file);
        if (!old) return std::unexpected(context_replace_output(output, old.error()));
        detail::at_seam(detail::PublishSeam::OutputHeld, temporary);
        auto moved = file.move_to(temporary, output, *old);
        if (moved) break;
        using Kind = platform::MoveFailure::Kind;
        if (moved.error().kind == Kind::Appeared && look < 3) continue;
        if (moved.error().kind == Kind::Held) {
            return std::unexpected(context_replace_output(output, moved.error().error));
        }
        // The rename fails when another program took the temporary file away: say so.
        if (auto cause = temporary_not_ours(file, temporary)) return fail(std::move(*cause));
        return fail(std::move(moved.error().error));
    }
    detail::at_seam(detail::PublishSeam::AfterRename, temporary);
    // What the rename moved may be another program's, swapped in at the temporary
    // path after the check above; the run then has not published its own file.
    if (auto cause = not_named(file, output, nullptr)) return fail(std::move(*cause));
    file.close();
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
    detail::at_seam(detail::PublishSeam::AfterCreate, temporary);
    // A failed write or flush leaves the temporary file, closed, for the next run.
    if (auto written = platform::write_all(*file, bytes); !written) {
        return std::unexpected(CommandError::from_error(written.error()));
    }
    if (auto synced = file->sync(); !synced) {
        return std::unexpected(CommandError::from_error(synced.error()));
    }
    detail::at_seam(detail::PublishSeam::AfterFlush, temporary);
    return move_into_place(*file, temporary, output);
}

}  // namespace plova
