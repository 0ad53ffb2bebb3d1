/*
 * Writes whole texts to descriptors 1 and 2, looping over partial writes, and ignores SIGPIPE so
 * that writing to a closed pipe fails with an error instead of ending the process.
 */
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "platform/console.hpp"

namespace plova::platform {

namespace {

std::expected<void, IoError> write_fd(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            // A signal cut the call short before any byte went out, so the same bytes are written
            // again.
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        if (n == 0) return std::unexpected(io_error("failed to write whole buffer"));
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::expected<void, IoError> write_stdout(std::string_view text) { return write_fd(1, text); }
std::expected<void, IoError> write_stderr(std::string_view text) { return write_fd(2, text); }

void prepare_standard_streams() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace plova::platform
