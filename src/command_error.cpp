/*
 * Builds the application's error value from a text, a platform I/O error, a parser error, or a
 * context over one cause. report() lays the message and its causes out for standard error.
 */
#include "command_error.hpp"

#include <cstdio>

namespace plova {

CommandError CommandError::from_text(std::string text) { return {std::move(text), {}}; }

CommandError CommandError::from_error(const platform::IoError& error) { return {error.text, {}}; }

CommandError CommandError::from_error(const trevane::ParserError& error) {
    return {error.to_string(), error.causes()};
}

CommandError CommandError::with_context(std::string context, const platform::IoError& error) {
    return {std::move(context), {error.text}};
}

CommandError CommandError::with_context(std::string context, std::string cause_text) {
    return {std::move(context), {std::move(cause_text)}};
}

namespace {

// Appends `text`, putting `indent` after every "\n" inside it.
void append_indented(std::string& out, const std::string& text, const char* indent) {
    for (char c : text) {
        out += c;
        if (c == '\n') out += indent;
    }
}

}  // namespace

std::string CommandError::report() const {
    std::string out = "Error: " + message_;
    if (!causes_.empty()) {
        out += "\n\nCaused by:";
        // A single cause gets no number and a four-space indent on each of its lines.
        if (causes_.size() == 1) {
            out += "\n    ";
            append_indented(out, causes_[0], "    ");
        } else {
            for (std::size_t i = 0; i < causes_.size(); ++i) {
                char head[32];
                // The index is right-aligned in five columns, so "\n    0: " puts seven characters
                // before the text, matching the seven-space indent given to that cause's later
                // lines.
                std::snprintf(head, sizeof head, "\n%5zu: ", i);
                out += head;
                append_indented(out, causes_[i], "       ");
            }
        }
    }
    out += "\n";
    return out;
}

}  // namespace plova
