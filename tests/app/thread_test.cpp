// The worker thread as the system sees it: its name and the size of its stack.

#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "cli.hpp"

namespace plova::platform {
namespace {

struct Seen {
    bool ran = false;
    std::string name;
    std::size_t stack = 0;
};

#ifdef _WIN32
// Both functions are newer than some systems (and headers): looked up like the
// worker's own SetThreadDescription.
template <class F>
F kernel_function(const char* name) {
    FARPROC proc = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name);
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}

void look(Seen& seen) {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    using GetLimits = void(WINAPI*)(PULONG_PTR, PULONG_PTR);
    if (auto get = kernel_function<GetDescription>("GetThreadDescription")) {
        PWSTR description = nullptr;
        if (SUCCEEDED(get(GetCurrentThread(), &description)) && description != nullptr) {
            for (PWSTR c = description; *c != 0; ++c) seen.name += static_cast<char>(*c);
            LocalFree(description);
        }
    }
    if (auto limits = kernel_function<GetLimits>("GetCurrentThreadStackLimits")) {
        ULONG_PTR low = 0, high = 0;
        limits(&low, &high);
        seen.stack = high - low;
    }
}
#else
void look(Seen& seen) {
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0) seen.name = name;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &seen.stack);
        pthread_attr_destroy(&attr);
    }
}
#endif

TEST(WorkerThread, CarriesItsNameAndStack) {
    Seen seen;
    auto started = run_on_thread(kWorkerName, kWorkerStackSize, [&] {
        seen.ran = true;
        look(seen);
    });
    ASSERT_TRUE(started.has_value()) << started.error().text;
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(kWorkerStackSize, 32u * 1024 * 1024);
#ifdef _WIN32
    EXPECT_EQ(seen.name, "plova-demo-voice-indexer");
    // The whole reservation, as the system reports it.
    EXPECT_EQ(seen.stack, kWorkerStackSize);
#else
    // Linux keeps the first 15 bytes of a name.
    EXPECT_EQ(seen.name, "plova-demo-voic");
    EXPECT_GE(seen.stack, kWorkerStackSize);
#endif
}

TEST(WorkerThread, IsNamedBeforeItsBodyRuns) {
    // Named from outside after its start, a worker could look before the name was set
    // (seen under the sanitizers' load). Many starts make that window show.
    for (int i = 0; i < 200; ++i) {
        Seen seen;
        auto started = run_on_thread(kWorkerName, 1 << 20, [&] { look(seen); });
        ASSERT_TRUE(started.has_value()) << started.error().text;
#ifndef _WIN32
        ASSERT_EQ(seen.name, "plova-demo-voic") << "start " << i;
#endif
    }
}

}  // namespace
}  // namespace plova::platform
