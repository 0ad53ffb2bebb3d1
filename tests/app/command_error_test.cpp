/*
 * Checks the text that CommandError::report builds. It is "Error: " with the message, then, if
 * there is a cause, a blank line, "Caused by:" and each cause line indented by four spaces, always
 * ending with a line break. The OS error text is checked as well.
 */
#include "command_error.hpp"

#include <gtest/gtest.h>

namespace plova {
namespace {

TEST(CommandErrorReport, TextAloneHasNoCausedBySection) {
    EXPECT_EQ(CommandError::from_text("input and output paths must differ").report(),
              "Error: input and output paths must differ\n");
}

TEST(CommandErrorReport, OneCauseIsIndentedByFourSpaces) {
    auto e = CommandError::with_context("failed to create output: x.vjs.part",
                                        platform::io_error("line one\nline two"));
    EXPECT_EQ(e.report(),
              "Error: failed to create output: x.vjs.part\n\nCaused by:\n    line one\n    line "
              "two\n");
}

TEST(CommandErrorReport, MultiLineMessageKeepsItsLines) {
    EXPECT_EQ(CommandError::from_text("a\n  b").report(), "Error: a\n  b\n");
}

// The observer's message "x" becomes the error line, and its one cause "y" becomes the Caused by
// section.
TEST(CommandErrorReport, ObserverErrorReadsLikeTheObserversOwnError) {
    trevane::ParserError err = trevane::ParserError::ObserverError{{"x", {"y"}}};
    EXPECT_EQ(CommandError::from_error(err).report(), "Error: x\n\nCaused by:\n    y\n");
}

// On POSIX the expected text is the C library's wording for code 2 followed by " (os error 2)". On
// Windows only that tail and the lack of line breaks are checked.
TEST(CommandErrorReport, OsErrorText) {
#ifdef _WIN32
    // The system's own sentence (its wording varies with the system and its
    // language), without the line break it comes with, then the code.
    const std::string text = platform::os_error(2).text;
    const std::string tail = ". (os error 2)";
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
#else
    EXPECT_EQ(platform::os_error(2).text, "No such file or directory (os error 2)");
#endif
}

}  // namespace
}  // namespace plova
