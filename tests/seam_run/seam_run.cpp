// The tool, stopped at a moment of its publishing, for the end-to-end tests:
//
//   plova-seam-run SEAM MARKER ARGS...
//
// runs the tool with ARGS. When its publishing reaches SEAM (before-stale-removal,
// stale-found, stale-held, before-create, create-named, create-taken, after-create,
// after-flush, before-rename, output-looked, output-held or after-rename) it creates the
// file MARKER and waits there, for the test to act as another run. Then the test kills
// it, or creates MARKER.go to let it go on.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cli.hpp"
#include "platform/files.hpp"
#include "publish.hpp"

namespace {

using plova::detail::PublishSeam;
using plova::platform::detail::FileSeam;

constexpr std::pair<std::string_view, PublishSeam> kPublishSeams[] = {
    {"before-stale-removal", PublishSeam::BeforeStaleRemoval},
    {"before-create", PublishSeam::BeforeCreate},
    {"after-create", PublishSeam::AfterCreate},
    {"after-flush", PublishSeam::AfterFlush},
    {"before-rename", PublishSeam::BeforeRename},
    {"output-held", PublishSeam::OutputHeld},
    {"after-rename", PublishSeam::AfterRename},
};

constexpr std::pair<std::string_view, FileSeam> kFileSeams[] = {
    {"stale-found", FileSeam::StaleFound},     {"stale-held", FileSeam::StaleHeld},
    {"create-named", FileSeam::CreateNamed},   {"create-taken", FileSeam::CreateTaken},
    {"output-looked", FileSeam::OutputLooked},
};

template <typename Seam, std::size_t N>
std::optional<Seam> find(const std::pair<std::string_view, Seam> (&seams)[N],
                         std::string_view name) {
    for (const auto& [seam_name, seam] : seams) {
        if (seam_name == name) return seam;
    }
    return std::nullopt;
}

// Says it is there, then waits until it is told to go on; the first time only.
void stop_here(const std::string& marker) {
    static bool stopped = false;
    if (stopped) return;
    stopped = true;
    std::ofstream(marker) << "stopped\n";
    const std::string go = marker + ".go";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        if (std::filesystem::remove(go, ec)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::_Exit(3);  // nobody came
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: plova-seam-run SEAM MARKER ARGS...\n", stderr);
        return 2;
    }
    const std::string_view name = argv[1];
    const std::string marker = argv[2];
    if (const auto at = find(kPublishSeams, name)) {
        plova::detail::publish_seam = [at = *at, marker](PublishSeam seam, const std::string&) {
            if (seam == at) stop_here(marker);
        };
    } else if (const auto at_file = find(kFileSeams, name)) {
        plova::platform::detail::file_seam = [at = *at_file, marker](FileSeam seam,
                                                                     const std::string&) {
            if (seam == at) stop_here(marker);
        };
    } else {
        std::fprintf(stderr, "plova-seam-run: unknown seam %s\n", argv[1]);
        return 2;
    }
    std::vector<std::string> args = {argv[0]};
    args.insert(args.end(), argv + 3, argv + argc);
    return plova::process_main(std::move(args));
}
