/*
 * Picks one of five commands from the arguments, checks that the input is a file and that the
 * output cannot reach it, then runs that command's pipeline and prints a summary of counts.
 * process_main runs run on a worker thread with a large stack and catches any exception there.
 * Back on the main thread, it turns the outcome into exit status 0 or 1, writing the error report
 * to standard error. Each pipeline returns its first failure unchanged, so later steps and all
 * printing are skipped.
 */
#include "cli.hpp"

#include <optional>
#include <span>

#include "fault.hpp"
#include "input_read.hpp"
#include "paths.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/thread.hpp"
#include "print.hpp"
#include "publish.hpp"
#include "resource.hpp"
#include "text/utf8.hpp"
#include "voice_index.hpp"
#include "voice_script.hpp"
#include "vpk.hpp"
#include "zstd_unpack.hpp"

namespace plova {

// The whole error text for a wrong argument count or an unknown command word; no other text is
// added to it.
const char* const kUsage =
    "usage: plova-demo-voice-indexer <input.dem> <output.vjs>\n"
    "       plova-demo-voice-indexer compile-vjs <input.vjs> <output.vjs_c>\n"
    "       plova-demo-voice-indexer pack-vpk <input.vjs_c> <output.vpk>\n"
    "       plova-demo-voice-indexer build-session-vpk <input.dem> <output.vpk>\n"
    "       plova-demo-voice-indexer unpack-zst <input.dem.zst> <output.dem>";

namespace {

// Index has no command word: it is chosen only by a call with exactly two paths.
enum class Command { Index, CompileVjs, PackVpk, BuildSessionVpk, UnpackZst };

struct CommandName {
    const char* name;
    Command command;
};

// Index is absent on purpose, so a four-argument call whose second word is not listed here fails
// with the usage text.
constexpr CommandName kCommandNames[] = {
    {"compile-vjs", Command::CompileVjs},
    {"pack-vpk", Command::PackVpk},
    {"build-session-vpk", Command::BuildSessionVpk},
    {"unpack-zst", Command::UnpackZst},
};

// The prefix of the missing-input message; the caller appends the path. The empty return after the
// switch is reached only for a value outside the enum.
const char* missing_input_text(Command command) {
    switch (command) {
        case Command::Index:
        case Command::BuildSessionVpk: return "input demo does not exist: ";
        case Command::CompileVjs: return "Panorama JavaScript input does not exist: ";
        case Command::PackVpk: return "compiled voice resource does not exist: ";
        case Command::UnpackZst: return "Zstandard-compressed demo does not exist: ";
    }
    return "";
}

// Views the string's bytes without copying, so the span is valid only while `text` lives; each
// caller keeps the string alive until publish_output has returned.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// For example ("  VPK bytes: ", 4096) gives "  VPK bytes: 4096".
std::string count_line(const char* label, std::uint64_t value) {
    return std::string(label) + std::to_string(value);
}

// Output is published before anything is printed, so a failed publish leaves standard output
// empty.
std::expected<void, CommandError> run_index(const std::string& input, const std::string& output) {
    auto index = index_demo(input);
    if (!index) return std::unexpected(std::move(index.error()));
    const std::string script = render_voice_script(*index);
    if (auto r = publish_output(input, output, as_bytes(script)); !r) return r;
    print_line("voice index ready");
    print_index_summary(*index);
    return {};
}

std::expected<void, CommandError> run_compile_vjs(const std::string& input,
                                                  const std::string& output) {
    // The prepared script must fit a resource with its header; it is measured up to
    // where the two size errors part.
    constexpr InputLimit limit{{0xFFFFFFFFu - kResourceHeaderSize, 0xFFFFFFFFu},
                               detail::resource_size_error};
    auto script = read_prepared_script(input, context_read_script, limit);
    if (!script) return std::unexpected(std::move(script.error()));
    // A view into script->held, valid because `script` lives to the end of the function; its size
    // is the reported source bytes.
    const auto source = script->bytes();
    auto resource = compile_panorama_resource(source);
    if (!resource) return std::unexpected(std::move(resource.error()));
    if (auto r = publish_output(input, output, *resource); !r) return r;
    print_line("compiled Panorama vjs resource ready");
    print_line(count_line("  source bytes: ", source.size()));
    print_line(count_line("  resource bytes: ", resource->size()));
    return {};
}

std::expected<void, CommandError> run_pack_vpk(const std::string& input,
                                               const std::string& output) {
    // Inputs above 0xFFFFFFFF bytes fail with vpk_size_error's error, and are measured no further
    // than that.
    constexpr InputLimit limit{{0xFFFFFFFFu, 0xFFFFFFFFu}, detail::vpk_size_error};
    auto bytes = read_input_file(input, context_read_compiled_resource, limit);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto archive = pack_voice_vpk(*bytes);
    if (!archive) return std::unexpected(std::move(archive.error()));
    if (auto r = publish_output(input, output, *archive); !r) return r;
    print_line("voice session VPK ready");
    print_line(count_line("  resource bytes: ", bytes->size()));
    print_line(count_line("  VPK bytes: ", archive->size()));
    return {};
}

std::expected<void, CommandError> run_build_session_vpk(const std::string& input,
                                                        const std::string& output) {
    // All three stages run in memory; only the final archive is published.
    auto index = index_demo(input);
    if (!index) return std::unexpected(std::move(index.error()));
    const std::string script = render_voice_script(*index);
    auto resource = compile_panorama_resource(as_bytes(script));
    if (!resource) return std::unexpected(std::move(resource.error()));
    auto archive = pack_voice_vpk(*resource);
    if (!archive) return std::unexpected(std::move(archive.error()));
    if (auto r = publish_output(input, output, *archive); !r) return r;
    print_line("voice session VPK ready");
    print_index_summary(*index);
    print_line(count_line("  source bytes: ", script.size()));
    print_line(count_line("  resource bytes: ", resource->size()));
    print_line(count_line("  VPK bytes: ", archive->size()));
    return {};
}

std::expected<void, CommandError> run_unpack_zst(const std::string& input,
                                                 const std::string& output) {
    // Both paths go to the unpacker itself; its value is the decompressed byte count.
    auto bytes = unpack_zstd_demo(input, output);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    print_line("Zstandard demo ready");
    print_line(count_line("  decompressed bytes: ", *bytes));
    return {};
}

}  // namespace

std::expected<void, CommandError> run(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        // Every argument is checked, the program name included. A bad one ends the worker as an
        // internal fault, not as a CommandError.
        if (!trevane::is_valid_utf8(arg)) trevane::internal_fault("command-line argument is not valid Unicode");
    }

    Command command = Command::Index;
    const std::string* input = nullptr;
    const std::string* output = nullptr;
    // For example {"prog", "pack-vpk", "a.vjs_c", "b.vpk"} takes the four-argument branch, and
    // {"prog", "a.dem", "b.vjs"} indexes.
    if (args.size() == 3) {
        input = &args[1];
        output = &args[2];
    } else if (args.size() == 4) {
        bool known = false;
        for (const auto& c : kCommandNames) {
            if (args[1] == c.name) {
                command = c.command;
                known = true;
            }
        }
        if (!known) return std::unexpected(CommandError::from_text(kUsage));
        input = &args[2];
        output = &args[3];
    } else {
        return std::unexpected(CommandError::from_text(kUsage));
    }

    // Checked before the path comparison, so a missing input gets its command's own text, e.g.
    // "Zstandard-compressed demo does not exist: x.zst".
    if (!platform::is_file_not_directory(*input)) {
        return std::unexpected(CommandError::from_text(missing_input_text(command) + *input));
    }
    // By spelling first, then by what the paths name: a link, "./" or an absolute path
    // may lead the output or its temporary file to the input itself. A look that fails
    // ends the command before anything is made.
    auto reaches = output_reaches_input(*input, *output);
    if (!reaches) return std::unexpected(std::move(reaches.error()));
    if (*reaches) {
        return std::unexpected(CommandError::from_text("input and output paths must differ"));
    }

    switch (command) {
        case Command::Index: return run_index(*input, *output);
        case Command::CompileVjs: return run_compile_vjs(*input, *output);
        case Command::PackVpk: return run_pack_vpk(*input, *output);
        case Command::BuildSessionVpk: return run_build_session_vpk(*input, *output);
        case Command::UnpackZst: return run_unpack_zst(*input, *output);
    }
    // Reached only for a value outside the enum.
    return {};
}

int process_main(std::vector<std::string> args) {
    platform::prepare_standard_streams();

    // Stays empty when the worker throws, which is how the main thread tells a panic from a
    // result.
    std::optional<std::expected<void, CommandError>> result;
    // The lambda captures `result` and `args` by reference. That holds because run_on_thread waits
    // for the worker before returning.
    auto started = platform::run_on_thread(kWorkerName, kWorkerStackSize, [&]() noexcept {
        // The worker's top frame: an internal fault (or any other exception) ends the
        // worker abnormally with a short report naming it; the main thread reports
        // the rest.
        try {
            result = run(args);
        } catch (const std::exception& e) {
            (void)platform::write_stderr(std::string("thread '") + kWorkerName +
                                   "' panicked: " + e.what() + "\n");
        } catch (...) {
            (void)platform::write_stderr(std::string("thread '") + kWorkerName +
                                   "' panicked: unknown fault\n");
        }
    });

    std::expected<void, CommandError> outcome;
    if (!started) {
        // The thread never started: the platform error's text is the message, with no causes.
        outcome = std::unexpected(CommandError::from_error(started.error()));
    } else if (!result) {
        outcome = std::unexpected(CommandError::from_text("voice indexer worker thread panicked"));
    } else {
        outcome = std::move(*result);
    }
    // Success prints nothing more here; each pipeline has already printed its own summary.
    if (outcome) return 0;
    (void)platform::write_stderr(outcome.error().report());
    return 1;
}

}  // namespace plova
