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
// The time of day of `utc_ms`, milliseconds since 1970 (what a Clock's
// utc_ms gives), to the millisecond.
WallClock wall_clock_at(long long utc_ms);

// The clocks a program runs on, passed down to everything that waits or
// times out, so that the tests can give a fake one: `skip` moves a fake
// clock on by `ms` instead of waiting (nullptr: time passes in the wait).
struct Clock {
    long long (*monotonic_ms)(void *context);
    long long (*utc_ms)(void *context);  // milliseconds since 1970, UTC
    void (*skip)(void *context, long long ms);
    void *context;
};

// The system's own clocks.
Clock system_clock();

// `seconds` since 1970 as UTC in ISO 8601 to the second,
// "2026-12-22T08:15:03Z", and a terminating zero.
constexpr std::size_t kIsoTimeLength = 20;
void format_utc(long long seconds, char (&out)[kIsoTimeLength + 1]);

// The stamp that begins each line that has text under --timestamps (both
// programs'): the UTC time to the second and a blank,
// "2026-12-22T08:15:03Z ". Whole seconds, as a clock shows them: the time
// is cut, not rounded. The text is made again only when the second
// changes. A LineStamp also keeps where the text written so far left its
// line, so that output written in pieces is stamped once a line.
constexpr std::size_t kLineStampLength = kIsoTimeLength + 1;
struct LineStamp {
    long long second;    // the one `text` shows; a start value that is none
    bool at_line_start;  // the next byte written begins a line
    char text[kLineStampLength + 1];
};
// At the start of a line, no stamp made yet.
void line_stamp_reset(LineStamp *stamp);
// The stamp of `utc_ms` (milliseconds since 1970): kLineStampLength bytes.
const char *line_stamp_at(LineStamp *stamp, long long utc_ms);
// The length of the next piece of `text` (`length` > 0) to write: up to
// and with its first line end, at most `most` bytes; true in *stamp_first
// when a stamp goes before it (it begins a line that has text).
std::size_t line_stamp_piece(LineStamp *stamp, const char *text, std::size_t length,
                             std::size_t most, bool *stamp_first);
