#pragma once
// The one worker thread: named, with an explicit stack size, joined by the caller.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "platform/io_error.hpp"

namespace plova::platform {

// Runs `body` on a new thread and waits for it. Fails only when the thread cannot
// be started. `body` must not throw.
std::expected<void, IoError> run_on_thread(const std::string& name, std::size_t stack_size,
                                           std::function<void()> body);

}  // namespace plova::platform
