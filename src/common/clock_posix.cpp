// The clocks on POSIX systems.
#if !defined(_WIN32)

#include <time.h>

#include "common/clock.h"

long long monotonic_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Both parts are whole numbers, rounded down: 2 s and 3999999 ns give 2003.
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

WallClock wall_clock_now() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Cut, not rounded, so microseconds stay below 1000000.
    return {static_cast<long long>(now.tv_sec), static_cast<long>(now.tv_nsec / 1000)};
}

#endif  // !_WIN32
