// unpack-zst over arbitrary bytes, with a small limit on the decompressed size so a
// decompression bomb ends quickly. Whatever happens, the temporary ".part" file must
// be gone afterwards, and the output exists exactly when the unpacking succeeded, with
// the size it reported. The files live in memory (/dev/shm) where the system has it,
// so that the flush to storage of each success costs nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "zstd_unpack.hpp"

namespace {

// Enough for every seed demo; far below what the fuzzer's memory limit would notice.
constexpr std::uint64_t kLimit = 1 << 20;

void remove_work_dir();

const std::filesystem::path& work_dir() {
    static const std::filesystem::path dir = [] {
        std::error_code ec;
        const std::filesystem::path shm = "/dev/shm";
        const std::filesystem::path base =
            std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
        std::string pattern = base / "plova-unpack-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return std::filesystem::path(pattern);
    }();
    // Registered after `dir` is made, so it runs before `dir` is destroyed.
    [[maybe_unused]] static const bool cleanup = std::atexit(remove_work_dir) == 0;
    return dir;
}

void remove_work_dir() {
    std::error_code ec;
    std::filesystem::remove_all(work_dir(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = work_dir() / "in.dem.zst";
    const auto output = work_dir() / "out.dem";
    const auto temporary = work_dir() / "out.dem.part";
    {
        std::ofstream file(input, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!file) std::abort();
    }
    auto result = plova::detail::unpack_zstd_demo_with_limit(input.string(), output.string(), kLimit);
    std::error_code ec;
    if (std::filesystem::exists(temporary, ec)) std::abort();
    if (result) {
        if (std::filesystem::file_size(output, ec) != *result || ec) std::abort();
        if (*result > 8 + kLimit) std::abort();
        std::filesystem::remove(output, ec);
    } else if (std::filesystem::exists(output, ec)) {
        std::abort();
    }
    return 0;
}
