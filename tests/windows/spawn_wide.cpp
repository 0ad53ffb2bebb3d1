// Starts a program with a command line that may hold any UTF-16 code units, even
// those no UTF-8 text can carry (an unpaired surrogate), and exits with its exit
// status. The end-to-end tests run it under Wine, which builds a program's command
// line from the Unix side's bytes and so can only ever pass valid text.
//
// Usage: spawn_wide PROGRAM [ARG...]. In each ARG, "\uXXXX" (four hexadecimal
// digits) stands for the code unit XXXX. Standard input, output and error are
// handed on.

#include <windows.h>

#include <string>
#include <string_view>

namespace {

int hex_digit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

std::wstring unescape(std::wstring_view arg) {
    std::wstring out;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        if (arg[i] == L'\\' && arg.size() - i >= 6 && arg[i + 1] == L'u') {
            int unit = 0;
            bool ok = true;
            for (std::size_t k = 2; k < 6; ++k) {
                const int d = hex_digit(arg[i + k]);
                ok = ok && d >= 0;
                unit = unit * 16 + d;
            }
            if (ok) {
                out += static_cast<wchar_t>(unit);
                i += 5;
                continue;
            }
        }
        out += arg[i];
    }
    return out;
}

// Quotes an argument so that the C runtime's parser hands it back unchanged.
std::wstring quote(std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(arg);
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count double only before a quote.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 125;
    std::wstring command_line = quote(argv[1]);
    for (int i = 2; i < argc; ++i) command_line += L" " + quote(unescape(argv[i]));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return 126;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
