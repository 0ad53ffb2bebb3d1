#include "platform/thread.hpp"

#include <windows.h>

#include <memory>

#include "platform/windows/wide.hpp"

namespace plova::platform {

namespace {

struct Start {
    std::function<void()> body;
};

DWORD WINAPI thread_main(LPVOID arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    start->body();
    return 0;
}

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// SetThreadDescription exists from Windows 10 version 1607 on, and older headers
// lack it: look it up at run time, and leave the thread unnamed where it is missing.
void set_thread_name(HANDLE thread, const std::string& name) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    FARPROC proc = GetProcAddress(kernel, "SetThreadDescription");
    if (proc == nullptr) return;
    // Through void(*)(), the generic function pointer type, which casts to any other.
    auto set = reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void (*)()>(proc));
    set(thread, wide(name).c_str());
}

}  // namespace

std::expected<void, IoError> run_on_thread(const std::string& name, std::size_t stack_size,
                                           std::function<void()> body) {
    auto start = std::make_unique<Start>(Start{std::move(body)});
    // The size reserves the stack rather than committing it; the thread starts
    // suspended so that it carries its name from its first instruction.
    HANDLE thread = CreateThread(nullptr, stack_size, thread_main, start.get(),
                                 CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return std::unexpected(last_os_error());
    set_thread_name(thread, name);
    if (ResumeThread(thread) == static_cast<DWORD>(-1)) {
        // It never ran a single instruction: end it; `start` is still ours to free.
        IoError error = last_os_error();
        TerminateThread(thread, 1);
        CloseHandle(thread);
        return std::unexpected(error);
    }
    start.release();  // the thread owns it now
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return {};
}

}  // namespace plova::platform
