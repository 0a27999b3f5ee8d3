// The clocks both programs read, one file per system behind this header:
// clock_posix.cpp, clock_win32.cpp.
#pragma once

#include <cstddef>

// Milliseconds on a clock that only moves forward, for time-outs and pauses.
long long monotonic_ms();

// The time of day: seconds and microseconds since 1970, UTC.
struct WallClock {
    long long seconds;
    long microseconds;
};
WallClock wall_clock_now();

// `seconds` since 1970 as UTC in ISO 8601 to the second,
// "2026-12-22T08:15:03Z", and a terminating zero.
constexpr std::size_t kIsoTimeLength = 20;
void format_utc(long long seconds, char (&out)[kIsoTimeLength + 1]);
