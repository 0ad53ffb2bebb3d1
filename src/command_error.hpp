#pragma once
// CommandError: the application's one error value. A message and the errors
// beneath it, nearest first, printed by report() in the exit path's layout.

#include <string>
#include <vector>

#include "error.hpp"
#include "platform/io_error.hpp"

namespace plova {

// The text of a number conversion that does not fit its target type.
inline constexpr const char* kConversionErrorText =
    "out of range integral type conversion attempted";

class CommandError {
public:
    // From a text alone: no causes.
    static CommandError from_text(std::string text);
    // From an error alone: its own text, its own causes.
    static CommandError from_error(const platform::IoError& error);
    static CommandError from_error(const trevane::ParserError& error);
    // A context text over an error: the error is the first cause.
    static CommandError with_context(std::string context, const platform::IoError& error);
    static CommandError with_context(std::string context, std::string cause_text);

    const std::string& message() const { return message_; }
    const std::vector<std::string>& causes() const { return causes_; }

    // The whole report written to standard error: "Error: ", the message, the
    // "Caused by:" section when there are causes, and a final "\n".
    std::string report() const;

private:
    CommandError(std::string message, std::vector<std::string> causes)
        : message_(std::move(message)), causes_(std::move(causes)) {}

    std::string message_;
    std::vector<std::string> causes_;
};

}  // namespace plova
