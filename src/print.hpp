#pragma once
// Result lines on standard output. A line that cannot be written abandons the
// command: the output is already published and the user must be told something
// went wrong.

#include <string_view>

namespace plova {

// Writes `text` followed by "\n" in one piece.
void print_line(std::string_view text);

}  // namespace plova
