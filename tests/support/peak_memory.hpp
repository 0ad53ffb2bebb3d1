#pragma once
// The peak resident memory of this process so far, in MiB, for tests that check a
// small input never costs memory out of proportion to it.

#include <limits>

#ifdef _WIN32
#define PSAPI_VERSION 2  // K32GetProcessMemoryInfo, in kernel32 itself
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace plova::testing {

inline long peak_rss_mib() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    // Unknown counts as too much, so a check on it cannot pass unseen.
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        return std::numeric_limits<long>::max();
    }
    return static_cast<long>(counters.PeakWorkingSetSize / (1024 * 1024));
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;  // KiB on Linux
#endif
}

}  // namespace plova::testing
