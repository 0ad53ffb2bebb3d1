#pragma once
// The entry of the tool: the main thread starts one worker, the worker runs the
// command, the main thread reports its result.

#include <expected>
#include <string>
#include <vector>

#include "command_error.hpp"

namespace plova {

inline constexpr const char* kWorkerName = "plova-demo-voice-indexer";
inline constexpr std::size_t kWorkerStackSize = 32u << 20;

extern const char* const kUsage;

// The whole command, on the worker: picks the command from the arguments (the
// program's name first), checks the paths, runs the pipeline, prints the result.
std::expected<void, CommandError> run(const std::vector<std::string>& args);

// Starts the worker, waits for it and turns its result into the exit status,
// writing the error report to standard error on failure.
int process_main(std::vector<std::string> args);

}  // namespace plova
