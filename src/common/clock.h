// The clocks both programs read, one file per system behind this header:
// clock_posix.cpp, clock_win32.cpp.
#pragma once

// Milliseconds on a clock that only moves forward, for time-outs and pauses.
long long monotonic_ms();

// The time of day: seconds and microseconds since 1970, UTC.
struct WallClock {
    long long seconds;
    long microseconds;
};
WallClock wall_clock_now();
