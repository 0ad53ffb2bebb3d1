/*
 * Writes result lines to standard output; a failed write becomes an internal fault carrying the
 * system's error text.
 */
#include "print.hpp"

#include <string>

#include "fault.hpp"
#include "platform/console.hpp"

namespace plova {

void print_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    if (auto r = platform::write_stdout(line); !r) {
        trevane::internal_fault("failed printing to stdout: " + r.error().text);
    }
}

}  // namespace plova
