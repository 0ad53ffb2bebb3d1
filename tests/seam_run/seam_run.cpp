// The tool, stopped at a moment of its publishing, for the end-to-end tests:
//
//   plova-seam-run SEAM MARKER ARGS...
//
// runs the tool with ARGS. When its publishing reaches SEAM (before-stale-removal,
// after-create, after-flush, before-rename or after-rename) it creates the file MARKER
// and waits there, for the test to act as another run and then to kill it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cli.hpp"
#include "publish.hpp"

namespace {

using plova::detail::PublishSeam;

constexpr std::pair<std::string_view, PublishSeam> kSeams[] = {
    {"before-stale-removal", PublishSeam::BeforeStaleRemoval},
    {"after-create", PublishSeam::AfterCreate},
    {"after-flush", PublishSeam::AfterFlush},
    {"before-rename", PublishSeam::BeforeRename},
    {"after-rename", PublishSeam::AfterRename},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: plova-seam-run SEAM MARKER ARGS...\n", stderr);
        return 2;
    }
    const std::string_view name = argv[1];
    const std::string marker = argv[2];
    const PublishSeam* wanted = nullptr;
    for (const auto& [seam_name, seam] : kSeams) {
        if (seam_name == name) wanted = &seam;
    }
    if (wanted == nullptr) {
        std::fprintf(stderr, "plova-seam-run: unknown seam %s\n", argv[1]);
        return 2;
    }
    plova::detail::publish_seam = [at = *wanted, marker](PublishSeam seam, const std::string&) {
        if (seam != at) return;
        std::ofstream(marker) << "stopped\n";
        std::this_thread::sleep_for(std::chrono::minutes(5));
        std::_Exit(3);  // nobody came to kill it
    };
    std::vector<std::string> args = {argv[0]};
    args.insert(args.end(), argv + 3, argv + argc);
    return plova::process_main(std::move(args));
}
