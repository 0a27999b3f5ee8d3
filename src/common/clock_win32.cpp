// The clocks on Windows.
#if defined(_WIN32)

#include <windows.h>

#include "common/clock.h"

// The performance counter, not GetTickCount64: the tick count moves in
// steps of 10 to 16 ms, so a wait bounded by it could end a step early.
long long monotonic_ms() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER count;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    const long long per_second = frequency.QuadPart;
    const long long ticks = count.QuadPart;
    return ticks / per_second * 1000 + ticks % per_second * 1000 / per_second;
}

WallClock wall_clock_now() {
    // 100-ns units since 1601; 11644473600 s lie between 1601 and 1970.
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    const unsigned long long units =
        (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const unsigned long long us = units / 10 - 11644473600ULL * 1000000ULL;
    return {static_cast<long long>(us / 1000000), static_cast<long>(us % 1000000)};
}

#endif  // _WIN32
