#include <string>
#include <vector>

#include "cli.hpp"

#ifdef _WIN32
#include "platform/utf16.hpp"

// The wide entry point: arguments arrive as the system holds them, in UTF-16, and
// never pass through an ANSI code page. They are converted to UTF-8; one that does
// not convert (an unpaired surrogate) keeps a form that is not valid UTF-8, which
// the worker rejects like any other argument that is not text.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        const std::wstring_view arg(argv[i]);
        args.push_back(plova::platform::utf8_from_utf16(std::u16string(arg.begin(), arg.end())));
    }
    return plova::process_main(std::move(args));
}
#else
int main(int argc, char** argv) {
    // Arguments are taken as the bytes the system gives; the worker checks that
    // they are valid UTF-8.
    std::vector<std::string> args(argv, argv + argc);
    return plova::process_main(std::move(args));
}
#endif
