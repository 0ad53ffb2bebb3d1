#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "platform/windows/wide.hpp"

namespace plova::platform {

namespace {

// One call writes at most this much, well inside a DWORD.
constexpr std::size_t kMaxChunk = 1u << 30;

std::expected<void, IoError> write_console(HANDLE handle, std::string_view text) {
    const std::wstring units = wide(text);
    std::wstring_view rest = units;
    while (!rest.empty()) {
        const auto chunk = static_cast<DWORD>(std::min(rest.size(), kMaxChunk));
        DWORD written = 0;
        if (!WriteConsoleW(handle, rest.data(), chunk, &written, nullptr)) {
            return std::unexpected(last_os_error());
        }
        if (written == 0) return std::unexpected(io_error("failed to write whole buffer"));
        rest.remove_prefix(written);
    }
    return {};
}

std::expected<void, IoError> write_handle(DWORD which, std::string_view text) {
    HANDLE handle = GetStdHandle(which);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
    // A process started without this standard handle has none at all.
    if (handle == nullptr) return std::unexpected(os_error(ERROR_INVALID_HANDLE));
    // A console shows UTF-16 text whatever its code page; files and pipes get the
    // bytes as they are, so every line ends in "\n" alone.
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) return write_console(handle, text);
    while (!text.empty()) {
        const auto chunk = static_cast<DWORD>(std::min(text.size(), kMaxChunk));
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), chunk, &written, nullptr)) {
            return std::unexpected(last_os_error());
        }
        if (written == 0) return std::unexpected(io_error("failed to write whole buffer"));
        text.remove_prefix(written);
    }
    return {};
}

}  // namespace

std::expected<void, IoError> write_stdout(std::string_view text) {
    return write_handle(STD_OUTPUT_HANDLE, text);
}
std::expected<void, IoError> write_stderr(std::string_view text) {
    return write_handle(STD_ERROR_HANDLE, text);
}

// Windows has no broken-pipe signal: writing to a closed pipe fails with an error.
void prepare_standard_streams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace plova::platform
