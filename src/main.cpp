#include <string>
#include <vector>

#include "cli.hpp"

int main(int argc, char** argv) {
    // Arguments are taken as the bytes the system gives; the worker checks that
    // they are valid UTF-8.
    std::vector<std::string> args(argv, argv + argc);
    return plova::process_main(std::move(args));
}
