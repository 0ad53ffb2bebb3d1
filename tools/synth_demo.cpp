// synth-demo: writes a deterministic synthetic demo (tools/synth/model.hpp) and prints
// the summary the indexer must report for it.
//
//   synth-demo [--seed N] [--ticks N | --size BYTES[K|M|G]] OUTPUT.dem
//
// --ticks writes that many ticks after the signon (default 3840, one minute); --size
// writes ticks until the file holds at least that many bytes (below 4 GiB, since the
// header's file-information offset has 32 bits). The file is written as it is made,
// so a 1 GB demo needs little memory.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "synth/model.hpp"

namespace {

std::uint64_t parse_size(const char* text) {
    char* end = nullptr;
    std::uint64_t v = std::strtoull(text, &end, 10);
    switch (*end) {
        case 'K':
            v <<= 10;
            break;
        case 'M':
            v <<= 20;
            break;
        case 'G':
            v <<= 30;
            break;
        default:
            break;
    }
    return v;
}

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t seed = 1;
    std::uint32_t ticks = 64 * 60;
    std::uint64_t size = 0;
    const char* out = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seed" && i + 1 < argc) {
            seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--ticks" && i + 1 < argc) {
            ticks = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--size" && i + 1 < argc) {
            size = parse_size(argv[++i]);
        } else {
            out = argv[i];
        }
    }
    // Room for the last tick and the file information below the 32-bit offset.
    if (out == nullptr || size >= (std::uint64_t{1} << 32) - (std::uint64_t{1} << 24)) {
        std::fprintf(stderr,
                     "usage: synth-demo [--seed N] [--ticks N | --size BYTES[K|M|G]] OUTPUT.dem\n"
                     "  (--size below 4 GiB)\n");
        return 2;
    }

    std::FILE* file = std::fopen(out, "wb");
    if (file == nullptr) fail(out);
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    plova::synth::DemoEncoder encoder([&](std::span<const std::uint8_t> bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) fail(out);
    });
    plova::synth::DemoModel model(seed);
    const std::uint32_t info_offset =
        plova::synth::write_demo(model, encoder, [&](std::uint32_t tick, std::uint64_t bytes) {
            return size != 0 ? bytes < size : tick < ticks;
        });

    std::uint8_t offset_bytes[4];
    for (int i = 0; i < 4; ++i) offset_bytes[i] = static_cast<std::uint8_t>(info_offset >> (8 * i));
    if (std::fseek(file, 8, SEEK_SET) != 0 || std::fwrite(offset_bytes, 1, 4, file) != 4 ||
        std::fclose(file) != 0) {
        fail(out);
    }
    std::fputs(model.expected().summary().c_str(), stdout);
    return 0;
}
