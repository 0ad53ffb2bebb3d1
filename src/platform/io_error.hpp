#pragma once
// An input/output error as the report shows it: an operating-system error reads
// "<message> (os error N)"; the tool's own ones ("failed to write whole buffer",
// "failed to fill whole buffer", "incomplete frame", a Zstandard text) carry no code.

#include <string>

namespace plova::platform {

struct IoError {
    int code = 0;  // the operating system's error number, 0 for the tool's own texts
    std::string text;

    bool interrupted() const;
};

// The operating system's error `code` with its platform message.
IoError os_error(int code);
// The error of the last failed system call.
IoError last_os_error();
// An error of the tool's own, with a fixed text.
IoError io_error(std::string text);

}  // namespace plova::platform
