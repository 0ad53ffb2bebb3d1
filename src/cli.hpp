#pragma once
// The entry of the tool: the main thread starts the worker, the worker runs the
// command, the main thread reports.

namespace plova {

int process_main(int argc, char** argv);

}  // namespace plova
