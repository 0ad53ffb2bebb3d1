#include "platform/io_error.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/wide.hpp"

namespace plova::platform {

// File and console handles never report an interrupted call on Windows.
bool IoError::interrupted() const {
    return false;
}

IoError os_error(int code) {
    wchar_t* buffer = nullptr;
    // Language 0: the thread's, then the user's, then the system's language.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string message;
    if (length != 0 && buffer != nullptr) {
        message = narrow(std::wstring_view(buffer, length));
    }
    if (buffer != nullptr) LocalFree(buffer);
    // The system's texts end in "\r\n" (some in a space before it); the report puts
    // " (os error N)" right after the sentence, whose full stop stays as given.
    while (!message.empty() &&
           (message.back() == '\r' || message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    if (message.empty()) message = "Unknown error";
    return IoError{code, message + " (os error " + std::to_string(code) + ")"};
}

IoError last_os_error() {
    return os_error(static_cast<int>(GetLastError()));
}

IoError io_error(std::string text) {
    return IoError{0, std::move(text)};
}

}  // namespace plova::platform
